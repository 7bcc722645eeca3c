// "Search Results" (see find_camera_dlg.h).
#include "nvr/viewer/config/servers/qt/find_camera_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "nvr/viewer/config/servers/camera_server_dialog_owner.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "platform-qt/posted_message.h"

namespace {

// Lists the camera servers that answer a search and closes only once that search has ended. A
// packet enters OnSearchResult on a search thread, is posted to the dialog, and goes through
// customEvent and OnResult into found_. The tree mirrors the rows of found_ index for index, so
// one row number serves both. Closing takes two steps: reject() hands the search to stopper_, and
// that thread's end message makes customEvent join it and end the dialog.
QString FoundText(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

}  // namespace

CCFG_PS_CS_FindCameraDlg::CCFG_PS_CS_FindCameraDlg(QWidget* parent, ConfigSystem& config, uint32_t language,
                                                   CFG_CameraServerDialogOwner* owner,
                                                   kxc_SearchNetwork network)
    : QDialog(parent), config_(config), owner_(owner) {
    // Kept as a plain value so that the search threads and stopper_ can post to the dialog without
    // touching the widget.
    handle_ = platform::qt::window_handle(this);
    setWindowTitle(tr("Search Results"));
    list_ = CFG_Named(new QTreeWidget(this), 1223);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels(
        {FoundText(CFG_String(IDS_CFG_FOUND_NAME)), FoundText(CFG_String(IDS_CFG_FOUND_ADDRESS)),
         FoundText(CFG_String(IDS_CFG_FOUND_TYPE)), FoundText(CFG_String(IDS_CFG_REGISTER))});
    const int widths[] = {150, 95, 90, 90};
    for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, widths[c]);
    add_ = CFG_Named(new QPushButton(tr("Add Camera Server..."), this), 1358);
    add_->setEnabled(false);
    close_ = CFG_Named(new QPushButton(tr("Close"), this), 2);
    close_->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(add_);
    buttons->addStretch();
    buttons->addWidget(close_);
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(tr("Detected Camera Servers :"), this));
    top->addWidget(list_);
    top->addLayout(buttons);
    resize(480, 300);
    // Results can still arrive while the search is ending, so ending_ is tested here too;
    // otherwise a selection made then would enable Add again.
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { add_->setEnabled(!ending_ && list_->selectedItems().size() == 1); });
    // Goes through click(), which does nothing on a disabled button, so a double click obeys the
    // same conditions as the button.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { add_->click(); });
    connect(add_, &QPushButton::clicked, this, [this] { OnAddCameraServer(); });
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });
    // Built last and not started: showEvent starts it, when the list its results go to is in
    // place.
    search_ = std::make_unique<CSearchCamera>(
        new KXC_RPCallbackImpl<CCFG_PS_CS_FindCameraDlg>(this, &CCFG_PS_CS_FindCameraDlg::OnSearchResult),
        int32_t(language), std::move(network));
}

// A std::thread destroyed while joinable ends the program, so stopper_ is joined first. If
// reject() never handed the search over, it is ended here, while the object its callback calls
// still exists.
CCFG_PS_CS_FindCameraDlg::~CCFG_PS_CS_FindCameraDlg() {
    if (stopper_.joinable()) stopper_.join();
    search_.reset();
}

// started_ limits the start to the first show; hiding and showing the dialog again does not start
// a second search.
void CCFG_PS_CS_FindCameraDlg::showEvent(QShowEvent* event) {
    if (!started_ && search_ != nullptr) {
        started_ = true;
        search_->Start();
    }
    QDialog::showEvent(event);
}

int CCFG_PS_CS_FindCameraDlg::OnSearchResult(ResponsePacket* packet) {
    // Takes ownership at once, so the packet is freed on every path; a null packet posts nothing,
    // and the result is 1 all the same.
    ResponsePacketOwner owned(packet);
    if (owned != nullptr)  // a dialog that is gone frees it
        platform::qt::post_message(handle_, kCFG_SearchResultMessage, 0, 0,
                                   platform::thread::make_payload(std::move(owned)));
    return 1;
}

void CCFG_PS_CS_FindCameraDlg::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (posted == nullptr) {
        QDialog::customEvent(event);
        return;
    }
    if (posted->message().message == kCFG_SearchResultMessage) {
        if (const ResponsePacket* packet = posted->message().payload_as<ResponsePacket>()) OnResult(*packet);
    } else if (posted->message().message == kCFG_SearchEndedMessage && stopper_.joinable()) {
        stopper_.join();
        wait_.reset();
        // The base version is called directly: this class's reject() would return at once because
        // ending_ is set.
        QDialog::reject();
    }
}

void CCFG_PS_CS_FindCameraDlg::OnResult(const ResponsePacket& packet) {
    size_t row = 0;
    // Add sets row to the place the new entry took in found_, and that is where ShowRow must
    // insert it.
    if (!found_.Add(packet, config_, row)) return;  // listed already
    ShowRow(row, true);
}

// A new item is filled before it enters the tree, then inserted at the same index as in found_.
// For example, an entry placed at 1 in a list of three moves the old rows 1 and 2 to 2 and 3 on
// both sides. With inserted false the row must exist already, and its texts are rewritten.
void CCFG_PS_CS_FindCameraDlg::ShowRow(size_t row, bool inserted) {
    const CFG_FoundRow& r = found_.Rows()[row];
    QTreeWidgetItem* item = inserted ? new QTreeWidgetItem() : list_->topLevelItem(int(row));
    item->setText(0, FoundText(r.name));
    item->setText(1, FoundText(r.address));
    item->setText(2, FoundText(r.model));
    item->setText(3, r.registered ? FoundText(CFG_String(IDS_CFG_REGISTERED)) : QString());
    if (inserted) list_->insertTopLevelItem(int(row), item);
}

void CCFG_PS_CS_FindCameraDlg::OnAddCameraServer() {
    if (owner_ == nullptr) return;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        if (!list_->topLevelItem(i)->isSelected()) continue;
        const size_t row = size_t(i);
        // Rows refer to their packet by index, as the order of the rows is not the order in which
        // the packets came.
        const ResponsePacket& p = found_.Result(found_.Rows()[row].result);
        // A null return leaves the row as it was, not marked as registered.
        if (owner_->AddCameraServer(found_.AddressOf(row), found_.PortOf(row), p.GetCameraNames()) !=
            nullptr) {
            found_.MarkRegistered(row);
            ShowRow(row, false);
            break;
        }
    }
}

// The first call with a search present only begins the close, and the dialog stays open until the
// end message comes. Later calls return at once, so stopper_ is never assigned while it holds a
// running thread. Without a search the dialog closes directly.
void CCFG_PS_CS_FindCameraDlg::reject() {
    if (ending_) return;  // ending already (the box's painting lets a close request through)
    if (search_ == nullptr) {
        QDialog::reject();
        return;
    }
    ending_ = true;
    add_->setEnabled(false);
    close_->setEnabled(false);
    wait_ = std::make_unique<nvr_WaitConnectionCloseDlg>(this);
    wait_->ShowNow();
    // The search's destructor stops the receive thread and joins the name threads, whose lookups
    // it aborts; results they post meanwhile are still listed.
    stopper_ = std::thread([search = std::move(search_), self = handle_]() mutable {
        // The reset has to finish before the post, because the receiver of the message joins this
        // thread on the UI thread and would otherwise block there until the search had ended.
        search.reset();
        platform::qt::post_message(self, kCFG_SearchEndedMessage, 0, 0);
    });
}
