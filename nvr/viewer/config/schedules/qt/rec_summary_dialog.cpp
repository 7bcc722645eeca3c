// The record settings summary dialog (see rec_summary_dialog.h).
#include "nvr/viewer/config/schedules/qt/rec_summary_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"

namespace {

// Shows a storage server's recording load as a three-column list. Initialise works the load out
// afresh and FillList turns it, with the server figures, into rows_, which feed both the list and
// the clipboard. The figures come later, through SetServerDetails while the dialog runs, and cause
// a second fill from the same load. The server and mode must be set before exec, because exec
// computes first.
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

}  // namespace

CCFG_PS_RS_RecSummaryDlg::CCFG_PS_RS_RecSummaryDlg(QWidget* parent)
    : QDialog(parent), load_(std::make_unique<CFG_RecordLoad>()) {
    setObjectName("CCFG_PS_RS_RecSummaryDlg");
    setWindowTitle("Record Settings Summary");
    auto* layout = new QVBoxLayout(this);
    label_ = CFG_Named(new QLabel(this), 1764);
    list_ = CFG_Named(new QTreeWidget(this), 1763);
    list_->setColumnCount(3);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setColumnWidth(0, 295);
    list_->setColumnWidth(1, 30);
    list_->setColumnWidth(2, 150);
    list_->setMinimumSize(520, 260);
    auto* buttons = new QHBoxLayout;
    auto* copy = CFG_Named(new QPushButton("Copy", this), 1765);
    auto* ok = CFG_Named(new QPushButton("OK", this), 1);
    // Enter closes the dialog; copying needs its own button.
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(copy);
    buttons->addWidget(ok);
    buttons->addStretch();
    layout->addWidget(label_);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    connect(copy, &QPushButton::clicked, this, [this] { OnCopy(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CCFG_PS_RS_RecSummaryDlg::~CCFG_PS_RS_RecSummaryDlg() = default;

void CCFG_PS_RS_RecSummaryDlg::Initialise() {
    label_->clear();
    // The dialog object is used again, so figures from an earlier server must go before the new
    // reply comes.
    figures_ = CFG_StorageFigures{};
    load_->Clear();
    // With no server or another mode the load stays empty, and FillList works from that.
    if (server_ && mode_ == 1) load_->AddStorageServer(*server_);
    FillList();
}

int CCFG_PS_RS_RecSummaryDlg::exec() {
    Initialise();
    return QDialog::exec();
}

void CCFG_PS_RS_RecSummaryDlg::SetServerDetails(const NvrGeneral& general) {
    CFG_ApplyServerDetails(figures_, general);
    // Details that give nothing to show leave the list, its selection and its scroll position
    // alone.
    if (figures_.shown) FillList();
}

void CCFG_PS_RS_RecSummaryDlg::FillList() {
    list_->clear();
    rows_ = CFG_SummaryRows(*load_, figures_);
    if (rows_.empty()) {
        label_->setText(Q(CFG_String(IDS_CFG_SCHEDULE_NOT_REGISTERED)));
        return;
    }
    for (const CFG_SummaryRow& row : rows_) {
        // Giving the list as parent appends the row and hands it over; clear() frees it on the
        // next fill.
        auto* item = new QTreeWidgetItem(list_, {Q(row.label), Q(row.middle), Q(row.value)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void CCFG_PS_RS_RecSummaryDlg::OnCopy() {
    // The text is made from rows_, not from the widget, so it does not depend on the selection.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(Q(CFG_SummaryCopyText(rows_)));
}
