// The Camera Summary page's left pane (see zone_server_view.h).
#include "platform-qt/qt_ui_services.h"
#include "nvr/viewer/config/servers/qt/zone_server_view.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QSplitter>
#include <QTabBar>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

#include "nvr/viewer/config/controls/qt/config_pictures.h"
#include "nvr/viewer/config/controls/qt/flat_icon_button.h"
#include "nvr/viewer/config/servers/camsvr_request.h"
#include "nvr/viewer/config/servers/zone_server_doc.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform-qt/posted_message.h"

namespace {

// Both the storage server list and the location tree keep their row's object as a void* under this
// role. The document owns the meaning of that pointer: it has to be stored as void* exactly, the
// type that value<void*>() asks for.
constexpr int kObjectRole = Qt::UserRole;
// A void* doesn't carry its type, so this number decides which cast is made. Reading an item as
// the wrong kind would hand a Zone to code that expects a Location.
constexpr int kKindRole = Qt::UserRole + 1;  // 0 root, 1 location, 2 zone

// The root item has no object set, so this gives null for it.
void* ObjectOf(const QTreeWidgetItem* item) { return item->data(0, kObjectRole).value<void*>(); }

// The child at `index` of `parent` made to show `object` with `text`: kept when it already
// shows it, else the item showing it further down moved up, else a new item.
QTreeWidgetItem* SyncChild(QTreeWidgetItem* parent, int index, void* object, const QString& text, int kind) {
    // The search starts at `index` because the children before it have already been matched in
    // this pass. Rows A, B, C against the objects A, C: A stays at 0, C is found at 2 and moved to
    // 1, and B slides to 2, where DropChildrenFrom(parent, 2) deletes it.
    QTreeWidgetItem* item = nullptr;
    for (int i = index; i < parent->childCount(); ++i)
        if (ObjectOf(parent->child(i)) == object) {
            item = parent->child(i);
            if (i != index) {
                // The view holds the expanded state and loses it when the item is taken out, so it
                // is read before takeChild and put back only once the item is in the tree again.
                const bool expanded = item->isExpanded();
                parent->takeChild(i);
                parent->insertChild(index, item);
                item->setExpanded(expanded);
            }
            break;
        }
    if (!item) {
        item = new QTreeWidgetItem();
        item->setData(0, kObjectRole, QVariant::fromValue(object));
        item->setData(0, kKindRole, kind);
        item->setIcon(0, CFG_GetImage(1));
        parent->insertChild(index, item);
    }
    // The text is compared on each pass because a kept item may show an object that has since been
    // renamed; an unchanged text causes no update of the view.
    if (item->text(0) != text) item->setText(0, text);
    return item;
}

// takeChild hands the item over to the caller, hence the delete, which takes the item's own
// children with it. The index stays at `from` because the later children move down after each
// removal.
void DropChildrenFrom(QTreeWidgetItem* parent, int from) {
    while (parent->childCount() > from) delete parent->takeChild(from);
}

}  // namespace

// Builds the tabs, the storage server page only with `uses_storage_server`. Without it
// IsLocationPageActive answers true for the sole page, which keeps the selection code off the
// server list.
CCFG_PS_CS_SC_ZoneServerView::CCFG_PS_CS_SC_ZoneServerView(CCFG_PS_CS_SC_ZoneServerDoc& doc,
                                                           bool uses_storage_server, QWidget* parent)
    : QWidget(parent), doc_(doc) {
    setObjectName("CCFG_PS_CS_SC_ZoneServerView");
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    // The system's colours, not the configuration page's light text on grey.
    QPalette system = QApplication::palette();
    system.setResolveMask(~QPalette::ResolveMask(0));  // every role set here, none inherited
    setPalette(system);
    // A plain child widget doesn't paint its background by itself; without this the parent's
    // colour would show through despite the palette set above.
    setAutoFillBackground(true);
    tabs_ = new QTabWidget(this);
    // Single-row tabs that both stay readable in the narrow pane (shortened, never scrolled).
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideRight);
    top->addWidget(tabs_);
    if (uses_storage_server) {
        server_page_ = new QWidget(tabs_);
        auto* layout = new QVBoxLayout(server_page_);
        auto* buttons = new QHBoxLayout();
        // Storage servers come from the master's list: both buttons stay disabled.
        struct Button { int id; uint32_t text; int normal; int disabled; };
        for (const Button& made : {Button{IDC_CFG_ADD_STORAGE_SERVER, 323, 13, 13}, Button{IDC_CFG_EDIT_STORAGE_SERVER, 324, 3, 15}}) {
            auto* b = CFG_Named(new CFG_FlatIconButton(server_page_), made.id);
            b->setText(platform::qt::to_qstring(CFG_String(made.text)));
            b->SetImages(CFG_GetImageList(), made.normal, made.disabled);
            // The minimum width follows the loaded text, so a longer string widens its button: a
            // text 90 pixels wide gives at least 122.
            b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 32);
            b->setEnabled(false);
            buttons->addWidget(b);
            // `id` is copied into the lambda because `made` refers to a temporary array that is
            // gone after the loop, long before a click.
            connect(b, &QPushButton::clicked, this, [this, b, id = made.id] {
                if (id == IDC_CFG_ADD_STORAGE_SERVER) OnAddStorageServer(); else OnEditStorageServer();
                b->setFocus();
            });
        }
        buttons->addStretch(1);
        layout->addLayout(buttons);
        servers_ = CFG_Named(new QListWidget(server_page_), IDC_CFG_SERVER_LIST);
        servers_->installEventFilter(this);
        layout->addWidget(servers_, 1);
        tabs_->addTab(server_page_, platform::qt::to_qstring(CFG_String(336)));
        connect(servers_, &QListWidget::itemSelectionChanged, this, [this] { OnServerSelected(); });
    }
    auto* location_page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(location_page);
    auto* buttons = new QHBoxLayout();
    auto* add_location = CFG_Named(new CFG_FlatIconButton(location_page), IDC_CFG_ADD_LOCATION);
    add_location->setText(platform::qt::to_qstring(CFG_String(325)));
    auto* add_zone = CFG_Named(new CFG_FlatIconButton(location_page), IDC_CFG_ADD_ZONE);
    add_zone->setText(platform::qt::to_qstring(CFG_String(326)));
    for (CFG_FlatIconButton* b : {add_location, add_zone}) {
        b->SetImages(CFG_GetImageList(), 12, 12);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 32);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    tree_ = CFG_Named(new QTreeWidget(location_page), IDC_CFG_LOCATION_TREE);
    tree_->setHeaderHidden(true);
    tree_->installEventFilter(this);
    auto* root = new QTreeWidgetItem(tree_);
    root->setText(0, platform::qt::to_qstring(CFG_String(335)));
    root->setIcon(0, CFG_GetImage(0));
    // Kind 0 matches neither location nor zone, so selecting the root clears the document's
    // selection, and deleting or double-clicking it changes nothing.
    root->setData(0, kKindRole, 0);
    layout->addWidget(tree_, 1);
    tabs_->addTab(location_page, platform::qt::to_qstring(CFG_String(335)));

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { OnTreeSelected(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { OnTreeDoubleClicked(item); });
    // A new location or zone: the tree follows, the new item selected (the document with it).
    connect(add_location, &QPushButton::clicked, this, [this, add_location] {
        // The tree is refreshed before the selection since SelectTreeItemOf can only find an
        // object that already has an item. The refresh blocks the tree's signals; the selection
        // after it doesn't, and so reaches the document.
        if (Location* location = doc_.AddLocation()) {
            RefreshLocationTree();
            SelectTreeItemOf(location);
        }
        add_location->setFocus();
    });
    connect(add_zone, &QPushButton::clicked, this, [this, add_zone] {
        if (Zone* zone = doc_.AddZone(nullptr, nullptr)) {
            RefreshLocationTree();
            SelectTreeItemOf(zone);
        }
        add_zone->setFocus();
    });
    tabs_->tabBar()->installEventFilter(this);
    for (QWidget* w : {static_cast<QWidget*>(add_location), static_cast<QWidget*>(add_zone)}) w->installEventFilter(this);
    // Both pages register the same command id in routers of their own; ActivePageCommands picks
    // the router, so Delete acts on the page that is showing.
    server_commands_.add(
        ID_CFG_EDIT_CLEAR, [this](int32_t) { DeleteSelectedStorageServer(); },
        [this](int32_t, platform::ui::CommandState& state) { state.Enable(doc_.GetSelectedStorageServer() != nullptr); });
    location_commands_.add(
        ID_CFG_EDIT_CLEAR, [this](int32_t) { DeleteSelectedArea(); },
        [this](int32_t, platform::ui::CommandState& state) {
            state.Enable(doc_.GetSelectedLocation() != nullptr || doc_.GetSelectedZone() != nullptr);
        });
    // Connected last because adding the first tab already emits currentChanged, at a time when the
    // tree doesn't exist yet. The document learns the mode first and then the new page's
    // selection. Selecting row 0 here also fires itemSelectionChanged, so `on_selection` can run
    // twice for one switch and must bear that.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        doc_.SetLocationMode(IsLocationPageActive());
        if (IsLocationPageActive()) {
            OnTreeSelected();
        } else {
            // The storage-server page shown: the first server when none is selected.
            if (servers_->selectedItems().isEmpty() && servers_->count() > 0) servers_->setCurrentRow(0);
            OnServerSelected();
        }
    });
}

// The index depends on the pages made: with storage servers 0 is the server page and 1 the
// location page, without them 0 is the location page.
int CCFG_PS_CS_SC_ZoneServerView::GetActivePageIndex() const { return tabs_->currentIndex(); }

void CCFG_PS_CS_SC_ZoneServerView::SetActivePage(int index) {
    if (index >= 0 && index < tabs_->count()) tabs_->setCurrentIndex(index);
    // Set here as well because setCurrentIndex emits nothing when the page is already current, and
    // an index out of range is skipped; the document still gets the mode of the page showing.
    doc_.SetLocationMode(IsLocationPageActive());
}

bool CCFG_PS_CS_SC_ZoneServerView::IsLocationPageActive() const {
    return tabs_->currentWidget() != server_page_ || !server_page_;
}

void CCFG_PS_CS_SC_ZoneServerView::SelectServerListItem(int index) {
    // An index outside the list is ignored. OnAddStorageServer relies on this: a server not found
    // gives the list's size, and no row is selected.
    if (servers_ && index >= 0 && index < servers_->count()) servers_->setCurrentRow(index);
}

void CCFG_PS_CS_SC_ZoneServerView::ClearServerListSelection() {
    if (servers_) servers_->clearSelection();
}

void CCFG_PS_CS_SC_ZoneServerView::ClearServerList() {
    if (servers_) servers_->clear();
}

// With a server only its row's text is renewed, and order and selection stay. With null the whole
// list is rebuilt, as needed after a server is added or deleted.
void CCFG_PS_CS_SC_ZoneServerView::UpdateServerListItem(StorageServer* server) {
    if (!servers_) return;
    const auto& all = doc_.GetConfig().GetStorageServers();
    if (server) {
        for (int i = 0; i < servers_->count(); ++i)
            if (servers_->item(i)->data(kObjectRole).value<void*>() == server)
                servers_->item(i)->setText(platform::qt::to_qstring(server->GetName()));
        return;
    }
    // Clearing and reselecting would otherwise run OnServerSelected halfway through and could
    // overwrite the document's selection, which the loop below reads to restore the selected row.
    const QSignalBlocker block(servers_);
    servers_->clear();
    for (StorageServer* s : all) {
        auto* item = new QListWidgetItem(CFG_GetImage(3), platform::qt::to_qstring(s->GetName()), servers_);
        item->setData(kObjectRole, QVariant::fromValue<void*>(s));
        if (doc_.GetSelectedStorageServer() == s) item->setSelected(true);
    }
}

void CCFG_PS_CS_SC_ZoneServerView::ClearLocationTree() {
    DropChildrenFrom(tree_->topLevelItem(0), 0);
}

// Brings the tree in line with the configuration while reusing items, so expanded locations stay
// open. An object already deleted is only compared by address here, never accessed. As signals are
// blocked, a caller that removed the selected item has to call `on_selection` itself.
void CCFG_PS_CS_SC_ZoneServerView::RefreshLocationTree() {
    const QSignalBlocker block(tree_);
    QTreeWidgetItem* root = tree_->topLevelItem(0);
    int l = 0;
    for (Location* location : doc_.GetConfig().GetLocations()) {
        QTreeWidgetItem* item = SyncChild(root, l++, location, platform::qt::to_qstring(location->GetName()), 1);
        int z = 0;
        for (Zone* zone : location->GetZones()) SyncChild(item, z++, zone, platform::qt::to_qstring(zone->GetName()), 2);
        // SyncChild looks only under its own parent, so a zone moved to another location gets a
        // new item there and its old one is dropped here.
        DropChildrenFrom(item, z);
    }
    DropChildrenFrom(root, l);
    root->setExpanded(true);
}

void CCFG_PS_CS_SC_ZoneServerView::OnServerSelected() {
    // The document has one selection for both pages; a change in the list while the location page
    // shows must not replace what the tree selected.
    if (!servers_ || IsLocationPageActive()) return;
    const auto selected = servers_->selectedItems();
    doc_.SelectStorageServer(selected.isEmpty() ? nullptr
                                                : static_cast<StorageServer*>(selected.front()->data(kObjectRole).value<void*>()));
    if (on_selection) on_selection();
}

void CCFG_PS_CS_SC_ZoneServerView::OnTreeSelected() {
    if (!IsLocationPageActive()) return;
    const auto selected = tree_->selectedItems();
    if (selected.isEmpty()) {
        doc_.ClearSelection();
    } else {
        QTreeWidgetItem* item = selected.front();
        const int kind = item->data(0, kKindRole).toInt();
        // The kind is checked before the cast, since it alone tells what the stored pointer is.
        if (kind == 1)
            doc_.SelectLocation(static_cast<Location*>(ObjectOf(item)));
        else if (kind == 2)
            doc_.SelectZone(static_cast<Zone*>(ObjectOf(item)));
        else
            doc_.ClearSelection();  // the root: all locations and zones
    }
    if (on_selection) on_selection();
}

// Searches both levels, locations and their zones, and leaves the selection alone when the object
// has no item.
void CCFG_PS_CS_SC_ZoneServerView::SelectTreeItemOf(void* object) {
    QTreeWidgetItem* root = tree_->topLevelItem(0);
    for (int l = 0; l < root->childCount(); ++l) {
        QTreeWidgetItem* location = root->child(l);
        QTreeWidgetItem* found = ObjectOf(location) == object ? location : nullptr;
        for (int z = 0; !found && z < location->childCount(); ++z)
            if (ObjectOf(location->child(z)) == object) found = location->child(z);
        if (found) {
            tree_->setCurrentItem(found);  // the selection tells the document
            return;
        }
    }
}

void CCFG_PS_CS_SC_ZoneServerView::OnTreeDoubleClicked(QTreeWidgetItem* item) {
    if (!item || item->childCount() > 0) return;  // a location with zones expands instead
    const int kind = item->data(0, kKindRole).toInt();
    bool changed = false;
    if (kind == 1) changed = doc_.EditLocation(static_cast<Location*>(ObjectOf(item)));
    if (kind == 2) changed = doc_.EditZone(static_cast<Zone*>(ObjectOf(item)));
    // The refresh rewrites changed names and keeps the item, so the selection survives an edit.
    if (changed) RefreshLocationTree();
}

void CCFG_PS_CS_SC_ZoneServerView::DeleteSelectedStorageServer() {
    const auto selected = servers_->selectedItems();
    if (!selected.isEmpty() &&
        doc_.DeleteStorageServer(static_cast<StorageServer*>(selected.front()->data(kObjectRole).value<void*>()))) {
        // The rebuild deletes the list's items, so nothing in `selected` may be used from here on.
        UpdateServerListItem(nullptr);
        if (on_selection) on_selection();
    }
}

void CCFG_PS_CS_SC_ZoneServerView::DeleteSelectedArea() {
    const auto selected = tree_->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem* item = selected.front();
    const int kind = item->data(0, kKindRole).toInt();
    bool changed = false;
    if (kind == 1) changed = doc_.DeleteLocation(static_cast<Location*>(ObjectOf(item)));
    if (kind == 2) changed = doc_.DeleteZone(static_cast<Zone*>(ObjectOf(item)));
    // False covers the root as well as a deletion the document didn't carry out; the tree and the
    // owner are then left alone. After the refresh `item` is gone.
    if (changed) {
        RefreshLocationTree();
        if (on_selection) on_selection();
    }
}

void CCFG_PS_CS_SC_ZoneServerView::OnAddStorageServer() {
    StorageServer* server = doc_.AddStorageServer();
    if (!server) return;
    (void)CFG_RequestCamsvrDetails(server);
    UpdateServerListItem(nullptr);
    const auto& all = doc_.GetConfig().GetStorageServers();
    // The position in the configuration equals the row because UpdateServerListItem has just
    // filled the list in that order: a new server at position 3 is row 3.
    SelectServerListItem(int(std::find(all.begin(), all.end(), server) - all.begin()));
}

void CCFG_PS_CS_SC_ZoneServerView::OnEditStorageServer() {
    StorageServer* server = doc_.GetSelectedStorageServer();
    if (server && doc_.EditStorageServer(server)) UpdateServerListItem(server);
}

void CCFG_PS_CS_SC_ZoneServerView::FocusSheetTabs() {
    if (!tabs_->tabBar()->hasFocus()) tabs_->tabBar()->setFocus(Qt::TabFocusReason);
}

// Tab from the tab bar: the first control of the page that takes the focus by Tab.
void CCFG_PS_CS_SC_ZoneServerView::FocusIntoPage() {
    QWidget* page = tabs_->currentWidget();
    if (!page) return;
    // The focus chain is a ring through the whole window, so widgets outside the page are skipped
    // and the walk ends on coming back to the page. eventFilter calls this for the Down key in the
    // tab bar.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
}

const platform::ui::CommandRouter& CCFG_PS_CS_SC_ZoneServerView::ActivePageCommands() const {
    return IsLocationPageActive() ? location_commands_ : server_commands_;
}

bool CCFG_PS_CS_SC_ZoneServerView::RouteCommand(int32_t command) {
    // The owner routes to this pane first; a command climbing back here through `route_up` meets
    // the routing under way and is left to the owner.
    if (routing_ > 0) return false;
    ++routing_;
    // The first router that runs the command ends the search: the page's commands, then the pane's
    // own, then the owner. The counter stays raised throughout, so a handler that routes again
    // from inside gets false.
    bool ran = ActivePageCommands().execute(command) || own_commands_.execute(command);
    if (!ran && route_up) ran = route_up(command);
    --routing_;
    return ran;
}

platform::ui::CommandState CCFG_PS_CS_SC_ZoneServerView::CommandState(int32_t command) const {
    const platform::ui::CommandRouter& page = ActivePageCommands();
    // A command the page handles gets its state from the page even when that state is disabled;
    // the pane's own router answers only for the others. Unlike RouteCommand, this doesn't ask the
    // owner.
    return page.handles(command) ? page.state(command) : own_commands_.state(command);
}

void CCFG_PS_CS_SC_ZoneServerView::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (!posted) {
        QWidget::customEvent(event);
        return;
    }
    if (posted->message().message != CFGM_FOCUSNEXT) return;
    // The detail view is the splitter's next pane.
    auto* splitter = qobject_cast<QSplitter*>(parentWidget());
    // Without a splitter, or as its last pane, `next` ends up null and the focus stays where it
    // is.
    const int at = splitter ? splitter->indexOf(this) : -1;
    QWidget* next = at >= 0 ? splitter->widget(at + 1) : nullptr;
    // The button is looked up by its control id as object name, 1345 being IDC_CFG_CS_FIND of the
    // detail view; changing the id there alone would silently stop Tab from moving on.
    if (QWidget* find = next ? next->findChild<QWidget*>(QString::number(1345)) : nullptr)
        find->setFocus(Qt::TabFocusReason);
}

bool CCFG_PS_CS_SC_ZoneServerView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Combinations with Ctrl or Alt go on to the control untouched; Shift is let through to the
    // checks below.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return QWidget::eventFilter(watched, event);
    if (watched == tabs_->tabBar()) {
        if (key->key() == Qt::Key_Tab) {
            // The message is posted to this pane itself, so customEvent moves the focus after this
            // key press has been dealt with. Shift+Tab arrives as Key_Backtab and keeps Qt's usual
            // handling.
            const platform::ui::WindowHandle self = platform::qt::window_handle(this);
            (void)platform::qt::post_message(self, CFGM_FOCUSNEXT, reinterpret_cast<uintptr_t>(self), 0);
            return true;
        }
        if (key->key() == Qt::Key_Down) {
            FocusIntoPage();
            return true;
        }
    }
    // Enter is swallowed only when the page takes it; otherwise the focused control gets it.
    // Key_Return is the main key, Key_Enter the one on the keypad.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && page_keys && page_keys(key->key()))
        return true;
    // The key calls the delete methods directly, past the routers and their enabled state, so
    // those methods check for an empty selection themselves. The key counts as used even when
    // nothing was deleted.
    if (key->key() == Qt::Key_Delete && (watched == servers_ || watched == tree_)) {
        if (watched == servers_)
            DeleteSelectedStorageServer();
        else
            DeleteSelectedArea();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
