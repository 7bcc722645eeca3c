// The Camera Summary page's camera-server list (see zone_server_detail_view.h).
#include "platform-qt/qt_ui_services.h"
#include "nvr/viewer/config/servers/qt/zone_server_detail_view.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QLabel>
#include <QTreeWidget>
#include <algorithm>

#include "nvr/viewer/config/controls/qt/config_pictures.h"
#include "nvr/viewer/config/controls/qt/flat_icon_button.h"
#include "nvr/viewer/config/servers/detail_row_texts.h"
#include "nvr/viewer/config/servers/zone_server_doc.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/config/servers/qt/zone_server_view.h"
#include "platform-qt/posted_message.h"

namespace {


// Presents the camera servers of the document's current selection as one flat list, with model
// pointers stored in the items. RebuildList finds the servers, AddServerRows makes their rows and
// FillRow writes the texts; UpdateRows refreshes the rows in place and adds servers that are not
// listed yet. Selection, painting and removal all read the stored pointers back, so rows have to
// go before the camera or server they point to is destroyed. Buttons and keys pass the selected
// server and camera to the document, and the list is rebuilt when it reports a change.
constexpr int kCameraRole = Qt::UserRole;
// The two roles together tell the kinds of row apart: a heading has only the server, a camera row
// under a heading has only the camera, and the single row of a one-camera server has both.
constexpr int kServerRole = Qt::UserRole + 1;

struct Column {
    uint32_t title;
    int width;
};
// The order here fixes the column numbers that FillRow writes to, and the count has to match the
// loops that run to 9. The title of column 1 is only a start value, as UpdateHeader replaces it.
constexpr Column kColumns[9] = {{308, 150}, {309, 150}, {136, 70},  {311, 200}, {310, 120},
                                {312, 90},  {313, 50},  {314, 90},  {490, 160}};

// Without an application object the answer is true, so the row texts are made as for an
// installation with storage servers.
bool UsesStorageServer() {
    CCanvasUIApp* app = GetCanvasUIApp();
    return app == nullptr || app->UsesStorageServer();
}

// Writes only on a difference, so refreshing rows whose figures have not changed causes no item
// change and no repaint.
void SetText(QTreeWidgetItem* item, int column, const QString& text) {
    if (item->text(column) != text) item->setText(column, text);
}

// Column 0 as the style draws it, then a multi-camera server's camera row gets the camera
// server's type image at the top left of its label, over the five leading spaces.
class TypeImageDelegate : public QStyledItemDelegate {
  public:
    // The view is the delegate's parent and frees it; setting a delegate on a tree does not hand
    // over ownership.
    explicit TypeImageDelegate(CCFG_PS_CS_SC_ZoneServerDetailView& view) : QStyledItemDelegate(&view), view_(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() != 0) return;
        const CameraServer* server = view_.TypeImageServer(view_.List()->itemFromIndex(index));
        if (!server) return;
        // The option passed in does not carry this index's text and icon yet. They are filled into
        // a copy, so that the style returns the label rectangle that the base class has just drawn
        // into.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget* widget = item.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect label = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        painter->drawPixmap(label.topLeft(), CFG_GetImage(CFG_CameraServerTypeImage(server->GetType(), false)));
    }

  private:
    CCFG_PS_CS_SC_ZoneServerDetailView& view_;
};

}  // namespace

CCFG_PS_CS_SC_ZoneServerDetailView::CCFG_PS_CS_SC_ZoneServerDetailView(CCFG_PS_CS_SC_ZoneServerDoc& doc,
                                                                       QWidget* parent)
    : QWidget(parent), doc_(doc) {
    setObjectName("CCFG_PS_CS_SC_ZoneServerDetailView");
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    // The labels as wide as their texts, 3 pixels apart, 6 before "Zone :".
    auto* header = new QHBoxLayout();
    header->setSpacing(3);
    const int ids[4] = {1338, 1339, 1367, 1368};
    for (int i = 0; i < 4; ++i) {
        if (i == 2) header->addSpacing(3);
        labels_[i] = CFG_Named(new QLabel(this), ids[i]);
        QFont font = labels_[i]->font();
        // Labels 0 and 2 hold the captions and 1 and 3 the names, which are the bold ones;
        // UpdateHeader fills them by the same positions.
        font.setBold(i == 1 || i == 3);
        labels_[i]->setFont(font);
        header->addWidget(labels_[i]);
    }
    header->addStretch(1);
    top->addLayout(header);
    auto* buttons = new QHBoxLayout();
    auto make = [&](int id, uint32_t text, int normal, int disabled) {
        auto* b = CFG_Named(new CFG_FlatIconButton(this), id);
        b->setText(platform::qt::to_qstring(CFG_String(text)));
        b->SetImages(CFG_GetImageList(), normal, disabled);
        // Room for the image and the whole caption.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 32);
        buttons->addWidget(b);
        return b;
    };
    find_ = make(IDC_CFG_CS_FIND, 319, 7, 7);
    add_ = make(IDC_CFG_CS_ADD, 320, 14, 14);
    edit_ = make(IDC_CFG_CS_EDIT, 321, 5, 6);
    remove_ = make(IDC_CFG_CS_REMOVE, 322, 8, 9);
    buttons->addStretch(1);
    top->addLayout(buttons);
    list_ = CFG_Named(new QTreeWidget(this), IDC_CFG_CS_LIST);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setColumnCount(9);
    QStringList titles;
    for (const Column& c : kColumns) titles << platform::qt::to_qstring(CFG_String(c.title));
    list_->setHeaderLabels(titles);
    for (int i = 0; i < 9; ++i) list_->setColumnWidth(i, kColumns[i].width);
    list_->setItemDelegateForColumn(0, new TypeImageDelegate(*this));
    // The filter sees key presses before the tree handles them, which is how eventFilter can take
    // Tab, Enter and Delete for the page.
    list_->installEventFilter(this);
    top->addWidget(list_, 1);
    edit_->setEnabled(false);
    remove_->setEnabled(false);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(find_, &QPushButton::clicked, this, [this] {
        (void)doc_.RunFindCameraDialog();
        find_->setFocus();
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        if (owner) (void)platform::qt::post_message(owner, CFGM_SETDEFAULTBUTTON, 0, 0);
        (void)doc_.AddCameraServer(u"", u"80", u"");
        add_->setFocus();
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        // On a heading row the camera passed is null and only the server is given. RebuildList
        // disables edit_, so after a change the focus goes to the list; without one it returns to
        // the button.
        const bool edited = doc_.EditCameraServer(GetSelectedCameraServer(), GetSelectedCamera());
        if (edited) RebuildList();
        (edited ? static_cast<QWidget*>(list_) : edit_)->setFocus();
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (doc_.EditCameraServer(GetSelectedCameraServer(), GetSelectedCamera())) RebuildList();
    });
    connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
    // The command is enabled only while a row with a server is selected, the same test that
    // OnSelectionChanged applies to the button.
    commands_.add(
        ID_CFG_EDIT_CLEAR, [this](int32_t) { OnRemove(); },
        [this](int32_t, platform::ui::CommandState& state) { state.Enable(GetSelectedCameraServer() != nullptr); });
}

// Shared by the button and the clear command. The focus moves to add_ because a rebuild leaves
// remove_ disabled, and a disabled button cannot keep it.
void CCFG_PS_CS_SC_ZoneServerDetailView::OnRemove() {
    if (doc_.DeleteCameraServer(GetSelectedCameraServer())) RebuildList();
    add_->setFocus();
}

// Handles plain key presses on the list; with Ctrl or Alt held they go on to the tree. Returning
// true consumes the key, so the tree never sees it.
bool CCFG_PS_CS_SC_ZoneServerDetailView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return QWidget::eventFilter(watched, event);
    if (key->key() == Qt::Key_Tab && owner) {
        (void)platform::qt::post_message(owner, CFGM_FOCUSNEXT,
                                         reinterpret_cast<uintptr_t>(platform::qt::window_handle(this)), 0);
        return true;
    }
    // Both Enter keys are offered to page_keys first. If it is unset or returns false, the tree
    // handles the key as usual.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && page_keys && page_keys(key->key()))
        return true;
    if (key->key() == Qt::Key_Delete) {
        (void)commands_.execute(ID_CFG_EDIT_CLEAR);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

CameraServer* CCFG_PS_CS_SC_ZoneServerDetailView::TypeImageServer(const QTreeWidgetItem* item) const {
    if (!item || item->data(0, kServerRole).value<void*>()) return nullptr;  // heading or single row
    auto* camera = static_cast<Camera*>(item->data(0, kCameraRole).value<void*>());
    return camera ? camera->GetCameraServer() : nullptr;
}

void CCFG_PS_CS_SC_ZoneServerDetailView::OnSelectionChanged() {
    const bool selected = GetSelectedCameraServer() != nullptr;
    edit_->setEnabled(selected);
    remove_->setEnabled(selected);
}

// The texts start empty and all four labels are written at the end, so a change from a zone to a
// location also clears the zone caption and name. The tests run in a fixed order: storage server,
// location, zone, then everything.
void CCFG_PS_CS_SC_ZoneServerDetailView::UpdateHeader() {
    // Has to agree with FillRow, which uses the same flag to put either the storage server's name
    // or the camera's place in column 1.
    list_->headerItem()->setText(1, platform::qt::to_qstring(CFG_String(location_page_ ? 315 : 309)));
    std::u16string texts[4];
    ConfigSystem& config = doc_.GetConfig();
    if (StorageServer* s = doc_.GetSelectedStorageServer()) {
        texts[0] = CFG_String(316);
        texts[1] = s->GetName();
    } else if (Location* l = doc_.GetSelectedLocation()) {
        texts[0] = CFG_String(317);
        texts[1] = l->GetName();
    } else if (Zone* z = doc_.GetSelectedZone()) {
        texts[0] = CFG_String(317);
        // The zone's caption and name are shown even when no location is found for it; only the
        // location's name stays empty then.
        if (Location* l = config.FindLocationOfZone(z)) texts[1] = l->GetName();
        texts[2] = CFG_String(318);
        texts[3] = z->GetName();
    } else if (doc_.IsAllSelected()) {
        texts[0] = CFG_String(352);
    }
    for (int i = 0; i < 4; ++i) labels_[i]->setText(platform::qt::to_qstring(texts[i]));
}

// Compares the camera's place with the selected location or zone. With neither selected every
// camera counts as inside, which is what UpdateRows relies on when everything is selected.
bool CCFG_PS_CS_SC_ZoneServerDetailView::InSelection(const Camera* camera) const {
    Location* location = nullptr;
    Zone* zone = nullptr;
    doc_.GetConfig().FindZoneOf(camera->GetPointer(), location, zone);
    if (doc_.GetSelectedLocation()) return location == doc_.GetSelectedLocation();
    if (doc_.GetSelectedZone()) return zone == doc_.GetSelectedZone();
    return true;
}

// A selected storage server gives its own list directly. Otherwise the zones of the selection are
// collected first and their members searched for cameras; with nothing selected the result is
// empty.
std::vector<CameraServer*> CCFG_PS_CS_SC_ZoneServerDetailView::ServersOfSelection() const {
    std::vector<CameraServer*> servers;
    if (StorageServer* s = doc_.GetSelectedStorageServer()) return s->GetCameraServers();
    ConfigSystem& config = doc_.GetConfig();
    std::vector<const Zone*> zones;
    if (Location* l = doc_.GetSelectedLocation())
        for (const Zone* z : l->GetZones()) zones.push_back(z);
    else if (Zone* z = doc_.GetSelectedZone())
        zones.push_back(z);
    else if (doc_.IsAllSelected())
        for (const Location* l : config.GetLocations())
            for (const Zone* z : l->GetZones()) zones.push_back(z);
    for (const Zone* z : zones)
        for (const IoPointer& p : z->GetMembers()) {
            IoPoint* point = config.FindIoPoint(p);
            // The cast gives null both for a point that was not found and for one that is not a
            // camera, so the next test covers both.
            auto* camera = dynamic_cast<Camera*>(point);
            if (!camera || !camera->GetCameraServer()) continue;
            // Keeps each server once, in the order first met: cameras on servers A, B and A give
            // A, B. Without this AddServerRows would list A twice.
            if (std::find(servers.begin(), servers.end(), camera->GetCameraServer()) == servers.end())
                servers.push_back(camera->GetCameraServer());
        }
    return servers;
}

// Deletes all items, so item pointers taken earlier are invalid afterwards. Nothing is selected
// then, hence the two disabled buttons.
void CCFG_PS_CS_SC_ZoneServerDetailView::RebuildList() {
    list_->clear();
    edit_->setEnabled(false);
    remove_->setEnabled(false);
    for (CameraServer* server : ServersOfSelection()) AddServerRows(server);
}

// Appends the rows of one server without checking whether it is listed, so callers must make sure
// it is not. A server pending deletion, or one without cameras, adds nothing.
void CCFG_PS_CS_SC_ZoneServerDetailView::AddServerRows(CameraServer* server) {
    if (doc_.IsPendingDelete(server) || server->GetCameras().empty()) return;
    // A server of unknown type is judged by its camera count: 0 or 1 gives a single row, 2 or more
    // a heading with rows below it.
    const bool single = server->IsSingleCameraServer() ||
                        (server->GetType() == NVR_CAMSVR_TYPE_UNKNOWN && server->GetCameraCount() <= 1);
    const QString name = platform::qt::to_qstring(server->GetName().empty() ? server->GetHost() : server->GetName());
    if (!single) {
        // The heading is a top-level item like the camera rows, not their parent; the rows belong
        // to it only by following it.
        auto* heading = new QTreeWidgetItem(list_);
        heading->setText(0, name);
        heading->setIcon(0, CFG_GetImage(5));
        heading->setData(0, kServerRole, QVariant::fromValue<void*>(server));
    }
    const auto& cameras = server->GetCameras();
    for (Camera* camera : cameras) {
        Location* location = nullptr;
        Zone* zone = nullptr;
        // A camera without a zone gets no row. Those in other zones than the selected one do get
        // theirs, and FillRow sets them apart by colour.
        if (!doc_.GetConfig().FindZoneOf(camera->GetPointer(), location, zone)) continue;
        auto* item = new QTreeWidgetItem(list_);
        item->setData(0, kCameraRole, QVariant::fromValue<void*>(camera));
        if (single) {
            item->setData(0, kServerRole, QVariant::fromValue<void*>(server));
            item->setIcon(0, CFG_GetImage(CFG_CameraServerTypeImage(server->GetType())));
        } else {
            item->setIcon(0, CFG_GetImage(camera == cameras[cameras.size() - 1] ? 11 : 10));
        }
        FillRow(item, camera, server);
    }
}

// Writes the texts and colours of all nine columns, for new rows as well as for refreshed ones, so
// nothing may depend on what the row showed before.
void CCFG_PS_CS_SC_ZoneServerDetailView::FillRow(QTreeWidgetItem* item, Camera* camera, CameraServer* server) {
    std::u16string name = camera->GetName();
    if (!server->IsSingleCameraServer()) name = u"     " + name;
    SetText(item, 0, platform::qt::to_qstring(name));
    QString where;
    if (location_page_) {
        if (StorageServer* s = server->GetStorageServer()) where = platform::qt::to_qstring(s->GetName());
    } else {
        Location* location = nullptr;
        Zone* zone = nullptr;
        if (doc_.GetConfig().FindZoneOf(camera->GetPointer(), location, zone))
            where = platform::qt::to_qstring(location->GetName() + u" / " + zone->GetName());
    }
    SetText(item, 1, where);
    SetText(item, 2, platform::qt::to_qstring(camera->GetModelName()));
    const CFG_RecordingFigures f = CFG_ReadFigures(camera->GetRecordingStats());
    // Without a storage server the version handed to CFG_CameraRow is 0.
    const int32_t version = server->GetStorageServer() ? server->GetStorageServer()->GetVersion() : 0;
    const CFG_CameraRowTexts row = CFG_CameraRow(f, UsesStorageServer(), version);
    SetText(item, 3, platform::qt::to_qstring(row.mode));
    SetText(item, 4, platform::qt::to_qstring(row.status));
    SetText(item, 5, platform::qt::to_qstring(row.resolution));
    SetText(item, 6, platform::qt::to_qstring(row.frame_rate));
    SetText(item, 7, platform::qt::to_qstring(row.quality));
    SetText(item, 8, platform::qt::to_qstring(row.waiting_frames));
    // Servers are listed whole, so one camera in the selected zone brings its neighbours along.
    // With cameras in zones A and B and zone A selected, the row of the camera in B takes the
    // outside colour.
    const bool outside = (doc_.IsLocationSelected() || doc_.IsZoneSelected()) && !InSelection(camera);
    const QColor text = outside ? kCFG_OutsideColour : palette().color(QPalette::Text);
    for (int c = 0; c < 9; ++c) item->setForeground(c, text);
    // Has to follow the loop, which would overwrite it. The loop also brings column 4 back to the
    // ordinary colour once a camera is no longer recording.
    if (f.state == kCFG_StateRecording) item->setForeground(4, kCFG_RecordingColour);
}

// Both roles are checked, because a server can be present through a heading, a single row or a
// camera row.
bool CCFG_PS_CS_SC_ZoneServerDetailView::ServerListed(const CameraServer* server) const {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        auto* camera = static_cast<Camera*>(item->data(0, kCameraRole).value<void*>());
        if (item->data(0, kServerRole).value<void*>() == server || (camera && camera->GetCameraServer() == server))
            return true;
    }
    return false;
}

// Refreshes every row, whichever server is passed, and then adds that server's camera servers
// which are not in the list yet. Null stands for the selected storage server. Existing rows are
// changed in place, so the user's selection survives a refresh.
void CCFG_PS_CS_SC_ZoneServerDetailView::UpdateRows(StorageServer* server) {
    if (!server) server = doc_.GetSelectedStorageServer();
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        auto* camera = static_cast<Camera*>(item->data(0, kCameraRole).value<void*>());
        auto* heading = static_cast<CameraServer*>(item->data(0, kServerRole).value<void*>());
        // The camera is tested first because a single row has both roles and needs the full
        // refresh; only a true heading reaches the second branch.
        if (camera && camera->GetCameraServer())
            FillRow(item, camera, camera->GetCameraServer());
        else if (heading)
            SetText(item, 0, platform::qt::to_qstring(heading->GetName().empty() ? heading->GetHost() : heading->GetName()));
    }
    // With no server passed and none selected, only the refresh above takes place.
    if (!server) return;
    const bool in_scope = doc_.GetSelectedStorageServer() == server || doc_.IsAllSelected() ||
                          doc_.IsLocationSelected() || doc_.IsZoneSelected();
    if (!in_scope) return;
    for (CameraServer* cs : server->GetCameraServers()) {
        // Guards against double rows, as AddServerRows makes no such check itself.
        if (ServerListed(cs)) continue;
        for (Camera* camera : cs->GetCameras()) {
            Location* location = nullptr;
            Zone* zone = nullptr;
            const bool placed = doc_.GetConfig().FindZoneOf(camera->GetPointer(), location, zone);
            // Any placed camera is enough when this storage server is the selected one; otherwise
            // it must also lie inside the selection. The first match adds the whole server, so the
            // loop has to stop there or the rows would be added once per camera.
            if (placed && (doc_.GetSelectedStorageServer() == server || InSelection(camera))) {
                AddServerRows(cs);
                break;
            }
        }
    }
}

// Compares through the cameras' own pointers, so call it while the server and its cameras still
// exist.
void CCFG_PS_CS_SC_ZoneServerDetailView::RemoveServerRows(CameraServer* server) {
    // Runs from the end, so that a removal only moves rows already visited. Going forward,
    // removing row 2 would move row 3 into its place and the next step would skip it.
    for (int i = list_->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        auto* camera = static_cast<Camera*>(item->data(0, kCameraRole).value<void*>());
        // Taking an item out of the tree passes ownership to the caller, so it is deleted here.
        if (item->data(0, kServerRole).value<void*>() == server || (camera && camera->GetCameraServer() == server))
            delete list_->takeTopLevelItem(i);
    }
}

// The server role answers for headings and single rows, and the camera's server for the rows under
// a heading. Null when nothing is selected.
CameraServer* CCFG_PS_CS_SC_ZoneServerDetailView::GetSelectedCameraServer() const {
    const auto selected = list_->selectedItems();
    if (selected.isEmpty()) return nullptr;
    QTreeWidgetItem* item = selected.front();
    if (auto* server = static_cast<CameraServer*>(item->data(0, kServerRole).value<void*>())) return server;
    auto* camera = static_cast<Camera*>(item->data(0, kCameraRole).value<void*>());
    return camera ? camera->GetCameraServer() : nullptr;
}

// Null for a heading as well as for no selection, so a null camera does not mean that no server is
// selected.
Camera* CCFG_PS_CS_SC_ZoneServerDetailView::GetSelectedCamera() const {
    const auto selected = list_->selectedItems();
    if (selected.isEmpty()) return nullptr;
    return static_cast<Camera*>(selected.front()->data(0, kCameraRole).value<void*>());
}
