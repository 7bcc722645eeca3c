// The external outputs dialog (see external_output_set_dlg.h).
#include "nvr/viewer/config/outputs/qt/external_output_set_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "nvr/viewer/foundation/nvr_helpers.h"

namespace {

QString Text(uint32_t id, const char16_t* english) {
    return QString::fromStdU16String(GetViewerString(id, english));
}

}  // namespace

CCFG_PS_RS_ExternalOutputSetDlg::CCFG_PS_RS_ExternalOutputSetDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("External Outputs Setting"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    layout->addLayout(grid);
    grid->setColumnStretch(1, 1);
    for (int i = 0; i < kExternalOutputCount; ++i) {
        // The rows are built once and start hidden; OnInitDialog later shows those whose output
        // exists.
        RowControls& row = rows_[size_t(i)];
        row.label = new QLabel(QStringLiteral("Output %1 :").arg(i + 1), this);
        row.name = new QLineEdit(this);
        row.name->setReadOnly(true);
        row.name->setMinimumWidth(row.name->fontMetrics().averageCharWidth() * 24);
        row.state = new QComboBox(this);
        grid->addWidget(row.label, i, 0);
        grid->addWidget(row.name, i, 1);
        grid->addWidget(row.state, i, 2);
        for (QWidget* w : {static_cast<QWidget*>(row.label), static_cast<QWidget*>(row.name),
                           static_cast<QWidget*>(row.state)})
            w->hide();
        // The list index is stored directly as the state, which works only while the entries stay
        // in state order: 0 for Not Specified, 1 for On.
        QObject::connect(row.state, &QComboBox::currentIndexChanged, this,
                         [this, i](int index) { chosen_[size_t(i)].state = index; });
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// A spontaneous show event comes from the window system, for example when the window is restored.
// Loading again then would discard the choices made so far.
void CCFG_PS_RS_ExternalOutputSetDlg::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) OnInitDialog();
    QDialog::showEvent(event);
}

void CCFG_PS_RS_ExternalOutputSetDlg::OnInitDialog() {
    // Edits go to this copy, so Cancel leaves the caller's outputs untouched.
    chosen_ = outputs;
    for (int i = 0; i < kExternalOutputCount; ++i) {
        const RowControls& row = rows_[size_t(i)];
        const CFG_OutputRow& output = outputs[size_t(i)];
        // clear() would otherwise report index -1 to the handler, which would store it as the
        // row's state.
        const QSignalBlocker quiet(row.state);
        row.state->clear();
        row.state->addItem(Text(IDS_OUTPUT_NOT_SPECIFIED, u"Not Specified"));
        row.state->addItem(Text(IDS_OUTPUT_ON, u"On"));
        row.label->setVisible(output.visible);
        row.name->setVisible(output.visible);
        row.state->setVisible(output.visible);
        // A state other than On selects Not Specified: a 3 would give index 0, and the next line
        // stores that 0 in the copy.
        row.state->setCurrentIndex(output.state == kOutputStateOn ? 1 : 0);
        chosen_[size_t(i)].state = row.state->currentIndex();
        row.name->setText(QString::fromStdU16String(output.name));
    }
    // Fits the window to the rows that are now visible.
    adjustSize();
}

void CCFG_PS_RS_ExternalOutputSetDlg::accept() {
    // Copied before the base call, so that whoever reacts to the accepted signal already finds the
    // new outputs.
    outputs = chosen_;
    QDialog::accept();
}
