// The event search window (see event_search_dlg.h).
#include "nvr/viewer/events/search/qt/event_search_dlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

#include "nvr/viewer/events/list/qt/event_list_control.h"
#include "nvr/viewer/events/qt/picker_support.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_message_box.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform-qt/fonts.h"
#include "platform/ui/ui_services.h"

namespace {

// Builds the search window and runs one search at a time from it. Starting a search reads the
// drop-downs and pickers into a scope, a time range and criteria, then starts a worker whose
// callbacks fill results_. A timer on the user-interface thread moves those results into the list
// and, once the search has ended and is drained, unlocks the criteria again. The worker must be
// stopped before the waiting results are dropped, and both before the dialog goes. Closing the
// window stops the search and hides it.
QString Text(const std::u16string& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// Carries a model object in a drop-down entry as a plain number; null becomes 0, the "all" entry.
// The entry does not keep the object alive.
QVariant PointerData(const void* p) {
    return QVariant::fromValue(qulonglong(reinterpret_cast<quintptr>(p)));
}

// Reverses PointerData without any check, so T must be the very type that was stored. Cameras go
// in as Camera and are read as Camera; the conversion to IoPoint comes afterwards, where the
// compiler can adjust the pointer. A box without a current entry gives null.
template <typename T>
T* PointerOf(const QComboBox* box) {
    return reinterpret_cast<T*>(quintptr(box->currentData().toULongLong()));
}

struct ListItem {
    uint32_t id;  // the text's string
    const char16_t* english;
    int value;
};

// The drop-downs' fixed entries: text and item data (-1: all).
constexpr ListItem kPriorities[] = {{454, u"All Priorities", -1}, {455, u"1. Highest", 1},
                                    {456, u"2. High", 2},         {457, u"3. Medium", 3},
                                    {458, u"4. Low", 4},          {459, u"5. Lowest", 5}};
// The values are compared with event code / 2: Motion, 4, lets codes 8 and 9 through. A new entry
// needs that halved number, not the code itself.
constexpr ListItem kTypes[] = {{706, u"All Events", -1},
                               {707, u"Sensor", 3},
                               {708, u"Motion", 4},
                               {709, u"Remote trigger", 5},
                               {710, u"Recording", 6},
                               {713, u"Low disk warning", 10},
                               {714, u"Low disk deletion", 11},
                               {715, u"Disk space rec. stopped", 12},
                               {717, u"Camera Server connection error", 14},
                               {721, u"Change recording frame rate", 15}};
// Compared with the event code's remainder by 2, so odd codes are On and even ones Off.
constexpr ListItem kStates[] = {{718, u"All States", -1}, {719, u"On", 1}, {720, u"Off", 0}};
// The first entries of the lists filled from the configuration.
constexpr ListItem kAllLocations{460, u"All Locations", 0};
constexpr ListItem kAllZones{461, u"All Zones", 0};
constexpr ListItem kAllCameras{497, u"All Cameras", 0};

// The entry's string from the program's table, else its English.
QString ItemText(EventListHost& host, const ListItem& item) {
    const std::u16string loaded = host.LoadString(item.id);
    return loaded.empty() ? QString::fromUtf16(item.english) : Text(loaded);
}

// The value is stored as an int, which StartSearch reads back with toInt. Entry 0 becomes current,
// so the "all" entry has to stand first in each table.
template <size_t N>
void Fill(QComboBox* box, EventListHost& host, const ListItem (&items)[N]) {
    for (const ListItem& i : items) box->addItem(ItemText(host, i), i.value);
    box->setCurrentIndex(0);
}

// Joins the two pickers into one value, or nothing if either part is invalid. The weekday follows
// SystemTime's count: Qt's Sunday, 7, becomes 0.
EventSearchDateTime Picked(const QDateEdit* date, const QTimeEdit* time) {
    const QDate d = date->date();
    const QTime t = time->time();
    if (!d.isValid() || !t.isValid()) return std::nullopt;
    platform::clock::SystemTime s;
    s.year = uint16_t(d.year());
    s.month = uint16_t(d.month());
    s.day = uint16_t(d.day());
    s.day_of_week = uint16_t(d.dayOfWeek() % 7);
    s.hour = uint16_t(t.hour());
    s.minute = uint16_t(t.minute());
    s.second = uint16_t(t.second());
    return s;
}

// Compares from year down to second and leaves the weekday out, as it follows from the date. With
// a value missing neither is before the other, so StartSearch does not swap them.
bool Before(const EventSearchDateTime& a, const EventSearchDateTime& b) {
    if (!a || !b) return false;
    const auto key = [](const platform::clock::SystemTime& t) {
        return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
    };
    return key(*a) < key(*b);
}

}  // namespace

// Plus and minus never reach the pickers.
class EventSearchDlg::KeyFilter : public QObject {
  public:
    explicit KeyFilter(EventSearchDlg& dialog) : QObject(&dialog), dialog_(dialog) {}
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        // True swallows the key, so the picker does not step its value on plus or minus.
        return dialog_.OnKey(target, static_cast<QKeyEvent*>(event)->key());
    }

  private:
    EventSearchDlg& dialog_;
};

// The list's rows as the results' sink.
namespace {
// Lives only for one OnTimer call and holds a reference to the list, which lets the results stay
// free of Qt.
struct ListSinkForSearch : EventSearchResults::Sink {
    explicit ListSinkForSearch(EventListControl& list) : list(list) {}
    void AddEvent(const IoPoint* point, const MDL_EventRecord& event) override {
        // The point is the configuration's; the list only names it.
        list.Model().AddEvent(event, const_cast<IoPoint*>(point), false);
    }
    size_t RowCount() const override { return size_t(list.GetRowCount()); }
    EventListControl& list;
};
}  // namespace

EventSearchDlg::EventSearchDlg(QWidget* parent, EventListCallback showEvent, ConfigSystem* config,
                               EventListHost* host)
    : QDialog(parent), config_(config), host_(host) {
    // Settled first, because the list control and the entry texts below use host_. ownHost_ is
    // filled only when the caller gave none.
    if (host_ == nullptr) {
        ownHost_ = std::make_unique<EventListHost>();
        host_ = ownHost_.get();
    }
    platform::qt::install_font_substitutions();
    setWindowTitle(QStringLiteral("Event Search"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setModal(false);

    const QDate first(2000, 1, 1), last(2037, 12, 31);
    const auto makeDate = [&](int id) {
        auto* d = new QDateEdit(QDate::currentDate(), this);
        d->setObjectName(QStringLiteral("date_%1").arg(id));
        d->setDateRange(first, last);
        d->setCalendarPopup(true);
        return d;
    };
    const auto makeTime = [&](int id) { return NewTimeOfDayPicker(this, QStringLiteral("time_%1").arg(id)); };
    fromDate_ = makeDate(kFromDateId);
    toDate_ = makeDate(kToDateId);
    fromTime_ = makeTime(kFromTimeId);
    toTime_ = makeTime(kToTimeId);
    // The from time keeps Qt's default of midnight, so an untouched dialog searches the whole of
    // the current day.
    toTime_->setTime(QTime(23, 59, 59));
    description_ = new QLineEdit(this);
    description_->setMaxLength(kDescriptionLength);
    const auto makeList = [&](int id) {
        auto* c = new QComboBox(this);
        c->setObjectName(QStringLiteral("list_%1").arg(id));
        return c;
    };
    camera_ = makeList(kCameraId);
    location_ = makeList(kLocationId);
    zone_ = makeList(kZoneId);
    type_ = makeList(kTypeId);
    state_ = makeList(kStateId);
    priority_ = makeList(kPriorityId);
    search_ = new QPushButton(QStringLiteral("Search"), this);
    stop_ = new QPushButton(QStringLiteral("Stop Search"), this);
    stop_->setEnabled(false);
    view_ = new QPushButton(QStringLiteral("View Event in Camera"), this);
    view_->setEnabled(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);

    auto* grid = new QGridLayout;
    int row = 0;
    const auto add = [&](const char* label, QWidget* a, QWidget* b = nullptr) {
        grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
        grid->addWidget(a, row, 1);
        if (b) grid->addWidget(b, row, 2);
        ++row;
    };
    add("From :", fromDate_, fromTime_);
    add("To :", toDate_, toTime_);
    add("Where :", location_, zone_);
    add("Camera :", camera_);
    add("Event :", type_, state_);
    add("Priority :", priority_);
    add("Description :", description_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(search_);
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    list_ = new EventListControl(this, nullptr, host_);
    list_->setObjectName(QStringLiteral("list_%1").arg(kListId));
    list_->SetLiveMode(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(view_);
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(line);
    layout->addWidget(list_, 1);
    layout->addLayout(bottom);

    // Ignores the arguments and asks the view for its selection, so the button also goes grey when
    // the selection is emptied.
    list_->Model().SetSelectCallback([this](IoPoint*, const int64_t*) {
        const QItemSelectionModel* selection = list_->View()->selectionModel();
        view_->setEnabled(selection != nullptr && selection->hasSelection());
    });
    list_->Model().SetActivateCallback(std::move(showEvent));

    // Before the connections: the first entry added to the empty location box already changes its
    // index, which would call FillZones halfway through. FillLists calls it itself at the end.
    FillLists();
    QObject::connect(location_, &QComboBox::currentIndexChanged, this, [this](int) { FillZones(); });
    QObject::connect(search_, &QPushButton::clicked, this, [this] { StartSearch(); });
    QObject::connect(stop_, &QPushButton::clicked, this, [this] {
        stop_->setEnabled(false);
        StopSearch();
    });
    QObject::connect(view_, &QPushButton::clicked, this, [this] { list_->ActivateSelected(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

    auto* filter = new KeyFilter(*this);
    // Each picker gets the filter and so does its inner editor, whichever of them the key press
    // arrives at. On the time pickers it runs ahead of the typing filter, since Qt asks the filter
    // installed last first.
    for (QWidget* picker : std::initializer_list<QWidget*>{fromDate_, toDate_, fromTime_, toTime_}) {
        picker->installEventFilter(filter);
        if (auto* edit = picker->findChild<QLineEdit*>()) edit->installEventFilter(filter);
    }

    // Through the main view's route like every box of the main window: a lost connection finds and
    // ends it, and the view counts it as open.
    noEvents_ = [] {
        (void)NVR_MessageBox(GetViewerString(620, u"There are no events to display"),
                             platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
    };
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
    // Runs from here on, with or without a search; a tick with nothing pending and no finished
    // signal changes nothing.
    timer_.start(kTimerMs);
    // It opens wide enough for every column of the results (the date and time among them) and
    // tall enough for a dozen rows.
    const QMargins margins = layout->contentsMargins();
    // Room for twelve rows, added to the height the layout asks for.
    const int rows = 12 * list_->View()->verticalHeader()->defaultSectionSize();
    resize(std::max(sizeHint().width(), list_->FullWidth() + margins.left() + margins.right()),
           sizeHint().height() + rows);
}

EventSearchDlg::~EventSearchDlg() {
    // The worker's callbacks write into results_, so it has to be gone before the members are
    // destroyed.
    StopSearch();
}

void EventSearchDlg::FillLists() {
    Fill(priority_, *host_, kPriorities);
    Fill(type_, *host_, kTypes);
    Fill(state_, *host_, kStates);
    ConfigSystem* config = config_ ? config_ : GetModelConfigSystem();
    location_->addItem(ItemText(*host_, kAllLocations), PointerData(nullptr));
    camera_->addItem(ItemText(*host_, kAllCameras), PointerData(nullptr));
    // Without a configuration the location and camera boxes hold just their "all" entries.
    if (config != nullptr) {
        for (const Location* l : config->GetLocations())
            location_->addItem(Text(l->GetName()), PointerData(l));
        for (const StorageServer* storage : config->GetStorageServers())
            for (const CameraServer* server : storage->GetCameraServers())
                for (const Camera* camera : server->GetCameras())
                    camera_->addItem(Text(host_->CameraDisplayName(*camera)), PointerData(camera));
    }
    location_->setCurrentIndex(0);
    camera_->setCurrentIndex(0);
    FillZones();
}

// Rebuilds the zones for the chosen location. With all locations chosen the pointer is null and
// only "All Zones" is left, so a zone cannot outlast its location in the box.
void EventSearchDlg::FillZones() {
    zone_->clear();
    zone_->addItem(ItemText(*host_, kAllZones), PointerData(nullptr));
    if (const Location* location = PointerOf<Location>(location_))
        for (const Zone* z : location->GetZones()) zone_->addItem(Text(z->GetName()), PointerData(z));
    zone_->setCurrentIndex(0);
}

// Switches between editing and searching: the stop button is always the opposite of the rest. The
// focus moves last, because Qt gives no focus to a disabled widget.
void EventSearchDlg::EnableCriteria(bool enable) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{search_, priority_, location_, zone_, fromDate_, toDate_, fromTime_,
                                         toTime_, type_, state_, description_, camera_})
        w->setEnabled(enable);
    stop_->setEnabled(!enable);
    (enable ? search_ : stop_)->setFocus();
}

void EventSearchDlg::StartSearch() {
    // Ends an earlier search before the list is cleared, so none of its events can turn up among
    // the new ones.
    StopSearch();
    thread_ = std::make_unique<EventSearchThrd>();
    list_->Model().Clear();
    stop_->setEnabled(true);
    EventSearchCriteria criteria;
    criteria.priority = priority_->currentData().toInt();
    auto* location = PointerOf<Location>(location_);
    auto* zone = PointerOf<Zone>(zone_);
    auto* camera = PointerOf<Camera>(camera_);
    EventSearchDateTime from = Picked(fromDate_, fromTime_);
    EventSearchDateTime to = Picked(toDate_, toTime_);
    // Dates entered the wrong way round are exchanged: from 2 May to 1 May searches 1 May to 2
    // May, each keeping its own time of day.
    if (Before(to, from)) std::swap(from, to);
    criteria.type = type_->currentData().toInt();
    criteria.state = state_->currentData().toInt();
    criteria.description = description_->text().left(kDescriptionLength).toStdU16String();
    // Must come before StartThread, as it resets the finished signal the new worker will set.
    results_.Begin(criteria);
    searchedFrom_ = EventSearchLocalSeconds(from);
    searchedTo_ = EventSearchLocalSeconds(to);
    thread_->SetListener(results_.Listener());
    thread_->SetCompletion(results_.Completion());
    EnableCriteria(false);
    view_->setEnabled(false);
    // The worker reads scope, range and callbacks without a lock, so all of them are set before it
    // starts.
    thread_->SetParameters(location, zone, camera, from, to, config_);
    thread_->StartThread("event-search", NVR_THREAD_PRIORITY_NORMAL);
}

// Blocks the user-interface thread until the worker has left its managers; only then can nothing
// more be appended and the waiting records be dropped. Without a thread it just clears. The
// criteria stay locked until the next timer tick reports the end.
void EventSearchDlg::StopSearch() {
    if (thread_) {
        thread_->SendKillAndWait(NVR_INFINITE);
        thread_.reset();
    }
    results_.Clear();
}

// With the timer off, results reach the list only when something else calls OnTimer.
void EventSearchDlg::SetOwnTimer(bool own) {
    if (own) {
        timer_.start(kTimerMs);
    } else {
        timer_.stop();
    }
}

void EventSearchDlg::OnTimer() {
    ListSinkForSearch sink(*list_);
    const EventSearchResults::TickResult tick = results_.Tick(sink);
    if (!tick.finished) return;
    // Tick has already reset the finished signal, so a tick that comes while the box is open does
    // not bring up a second one.
    if (tick.empty && noEvents_) noEvents_();
    EnableCriteria(true);
}

void EventSearchDlg::Show(bool show) {
    shown_ = show;
    setVisible(show);
}

bool EventSearchDlg::OnKey(QObject* target, int key) {
    (void)target;
    return key == Qt::Key_Plus || key == Qt::Key_Minus;
}

// Cancel, Escape and the window's close button all end up here. The dialog is hidden without
// QDialog::reject, so its rows and criteria are still there at the next Show.
void EventSearchDlg::reject() {
    stop_->setEnabled(false);
    StopSearch();
    shown_ = false;
    hide();
}

void EventSearchDlg::closeEvent(QCloseEvent* event) {
    // Refuses Qt's own close and lets reject do the hiding.
    event->ignore();
    reject();
}
