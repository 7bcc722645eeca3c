// The file dialog's refusal of system and data folders.
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_message_box.h"
#include "nvr/viewer/foundation/toolkit/refused_folders.h"
#include "platform/ui/ui_services.h"

CNVRFileDialog::CNVRFileDialog(bool open, const QString& defaultExtension, const QString& fileName,
                               uint32_t flags, const QString& filter, QWidget* parent)
    : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite, (flags & NVR_OFN_OVERWRITEPROMPT) == 0);
    if (!defaultExtension.isEmpty()) setDefaultSuffix(defaultExtension);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) setNameFilters(filters);
    if (!fileName.isEmpty()) selectFile(fileName);
}

QStringList CNVRFileDialog::NameFilters(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        if (description.isEmpty()) break;
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ');
        filters << (description.contains(u'(') ? description
                                               : description + QStringLiteral(" (") + patterns + u')');
    }
    return filters;
}

bool CNVRFileDialog::RefuseFileName(const QString& name) {
    if (!IsInRefusedFolder(name.toStdString(), SaveRefusedFolders())) return false;
    (void)NVR_MessageBox(GetViewerString(NVR_IDS_IMAGE_NOT_SAVED, NVR_IMAGE_NOT_SAVED_TEXT), platform::ui::MB_OK);
    return true;
}

void CNVRFileDialog::accept() {
    for (const QString& name : selectedFiles())
        if (RefuseFileName(name)) return;
    QFileDialog::accept();
}
