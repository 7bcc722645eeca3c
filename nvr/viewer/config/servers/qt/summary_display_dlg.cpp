// The storage server summary dialog (see summary_display_dlg.h).
#include "nvr/viewer/config/servers/qt/summary_display_dlg.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QPushButton>
#include <QTreeWidget>

#include "nvr/viewer/config/servers/summary_rows.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"

// Shows a held copy of a storage server's general record as rows of three texts. SetGeneral only
// stores figures; they become visible at the next FillList, which rebuilds all the rows. CopyText
// reads the rows back from the tree, so the copied text matches what is on screen even when newer
// figures are already held. filled_ tells whether a fill has happened since the dialog was last
// shown.
CCFG_PS_CS_SummaryDisplayDlg::CCFG_PS_CS_SummaryDisplayDlg(QWidget* parent)
    : QDialog(parent), general_(nvrxml_alloc_document()) {
    setObjectName("CCFG_PS_CS_SummaryDisplayDlg");
    setWindowTitle(QString::fromStdU16String(CFG_String(894)));
    auto* top = new QVBoxLayout(this);
    list_ = CFG_Named(new QTreeWidget(this), IDC_CFG_SUMMARY_LIST);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setColumnCount(3);
    list_->setColumnWidth(0, 295);
    list_->setColumnWidth(1, 30);
    list_->setColumnWidth(2, 120);
    top->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout();
    auto* copy = CFG_Named(new QPushButton(QStringLiteral("Copy"), this), IDC_CFG_SUMMARY_COPY);
    update_ = CFG_Named(new QPushButton(QStringLiteral("Update"), this), IDC_CFG_SUMMARY_UPDATE);
    update_->setEnabled(false);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    buttons->addWidget(copy);
    buttons->addWidget(update_);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    top->addLayout(buttons);
    resize(560, 380);
    connect(copy, &QPushButton::clicked, this, [this] { CopyToClipboard(CopyText()); });
    // The refill follows the callback at once, so it shows the figures held at that moment;
    // figures that reach SetGeneral later need another fill. An unset on_update is skipped.
    connect(update_, &QPushButton::clicked, this, [this] {
        if (on_update) on_update();
        FillList();
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CCFG_PS_CS_SummaryDisplayDlg::~CCFG_PS_CS_SummaryDisplayDlg() = default;

void CCFG_PS_CS_SummaryDisplayDlg::SetGeneral(const NvrGeneral& general) {
    if (!general_) return;
    NvrGeneral& g = general_->general;
    // The figures only: the address list stays the reply's.
    g.total_use_band = general.total_use_band;
    // The count is capped before it bounds the copy below, so a record claiming kNvrMaxDrives + 1
    // drives yields kNvrMaxDrives. Entries past the new count keep their old values, which the
    // count excludes.
    g.drive_count = std::min<uint32_t>(general.drive_count, kNvrMaxDrives);
    std::copy(general.drives, general.drives + g.drive_count, g.drives);
}

// Clears the mark at each show, so a reopened dialog counts as unfilled even though its old rows
// are still in the list.
void CCFG_PS_CS_SummaryDisplayDlg::showEvent(QShowEvent* event) {
    filled_ = false;
    QDialog::showEvent(event);
}

void CCFG_PS_CS_SummaryDisplayDlg::EnableUpdate(bool on) { update_->setEnabled(on); }

void CCFG_PS_CS_SummaryDisplayDlg::FillList() {
    // Set even when no record is held: the list is then empty but counts as filled.
    filled_ = true;
    list_->clear();
    if (!general_) return;
    for (const CFG_SummaryRow& row : CFG_SummaryRows(general_->general)) {
        // Passing the list as parent appends the item and gives it to the tree, so rows keep the
        // order of CFG_SummaryRows.
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdU16String(row.label));
        item->setText(1, QString::fromStdU16String(row.middle));
        item->setText(2, QString::fromStdU16String(row.value));
        item->setTextAlignment(1, Qt::AlignRight);
        item->setTextAlignment(2, Qt::AlignRight);
    }
}

// Columns 0, 1 and 2 go back into label, middle and value, the reverse of FillList; keep the two
// in step when a column changes.
std::u16string CCFG_PS_CS_SummaryDisplayDlg::CopyText() const {
    std::vector<CFG_SummaryRow> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list_->topLevelItem(i);
        rows.push_back({item->text(0).toStdU16String(), item->text(1).toStdU16String(), item->text(2).toStdU16String()});
    }
    return CFG_SummaryCopyText(rows);
}

void CCFG_PS_CS_SummaryDisplayDlg::CopyToClipboard(const std::u16string& text) {
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(QString::fromStdU16String(text));
}
