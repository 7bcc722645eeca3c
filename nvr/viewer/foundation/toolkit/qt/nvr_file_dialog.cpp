// The file dialog's refusal of system and data folders.
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <map>

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_message_box.h"
#include "nvr/viewer/foundation/toolkit/refused_folders.h"
#include "platform/ui/ui_services.h"

namespace {

// The folder each kind of dialog last saved into during this run (UI thread).
std::map<NvrSaveFolder, QString>& LastFolders() {
    // Built on the first call and kept until the program ends, so a folder saved into is
    // remembered from one dialog to the next but not from one run to the next.
    static std::map<NvrSaveFolder, QString> folders;
    return folders;
}

}  // namespace

QString CNVRFileDialog::StartFolder(NvrSaveFolder kind) {
    if (kind == NvrSaveFolder::None) return {};
    const auto last = LastFolders().find(kind);
    // A remembered folder that has since been deleted or unmounted is passed over, and the search
    // goes on to the standard folder.
    if (last != LastFolders().end() && QDir(last->second).exists()) return last->second;
    const QString standard = QStandardPaths::writableLocation(
        kind == NvrSaveFolder::Pictures ? QStandardPaths::PicturesLocation : QStandardPaths::MoviesLocation);
    if (!standard.isEmpty() && QDir(standard).exists()) return standard;
    return QDir::homePath();
}

CNVRFileDialog::CNVRFileDialog(bool open, const QString& defaultExtension, const QString& fileName,
                               uint32_t flags, const QString& filter, QWidget* parent, NvrSaveFolder folder)
    : QFileDialog(parent), folder_(folder) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt's option is the inverse of the flag: flags 0x2 give (0x2 & 0x2) == 0, false, so Qt asks
    // before replacing; flags 0x4 give true and it does not.
    setOption(QFileDialog::DontConfirmOverwrite, (flags & NVR_OFN_OVERWRITEPROMPT) == 0);
    if (!defaultExtension.isEmpty()) setDefaultSuffix(defaultExtension);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) setNameFilters(filters);
    // Set before the name is selected, so that a file name with an absolute path can still take
    // the dialog to its own folder.
    if (folder_ != NvrSaveFolder::None) setDirectory(StartFolder(folder_));
    if (!fileName.isEmpty()) selectFile(fileName);
}

// "Images|*.jpg;*.png|All (*.*)|*.*||" gives "Images (*.jpg *.png)" and "All (*.*)"; the empty
// description after them ends the list. An empty filter splits into one part, which makes no pair,
// and the constructor then leaves Qt's own filter in place.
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
    // Every selected name is checked before Qt's own accept runs; one refusal returns early, which
    // leaves the dialog open.
    const QStringList names = selectedFiles();
    for (const QString& name : names)
        if (RefuseFileName(name)) return;
    QFileDialog::accept();
    // Qt's accept can return without closing, for instance when the user declines to replace a
    // file, so the folder is remembered only once the result is Accepted.
    if (folder_ != NvrSaveFolder::None && result() == QDialog::Accepted && !names.isEmpty())
        LastFolders()[folder_] = QFileInfo(names.front()).absolutePath();
}
