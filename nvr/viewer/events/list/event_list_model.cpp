// The event list's entries, rows, notification and alert rules (see event_list_model.h).
#include "nvr/viewer/events/list/event_list_model.h"

#include <cstdio>
#include <ctime>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <iterator>

#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/io_point.h"
#include "platform/ui/ui_services.h"

namespace {

std::u16string ListWiden(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out += char16_t(static_cast<unsigned char>(*p));
    return out;
}

}  // namespace

// ---- EventListHost defaults ----

void EventListHost::FindPlace(const IoPoint* point, const Location*& location, const Zone*& zone) {
    location = nullptr;
    zone = nullptr;
    ConfigSystem* config = GetModelConfigSystem();
    if (!config || !point) return;
    Location* foundLocation = nullptr;
    Zone* foundZone = nullptr;
    if (!config->FindZoneOf(point->GetPointer(), foundLocation, foundZone)) return;
    location = foundLocation;
    zone = foundZone;
}

std::u16string EventListHost::CameraDisplayName(const IoPoint& point) {
    return point.GetName();
}

std::u16string EventListHost::FormatDateTime(int64_t seconds) {
    const std::time_t tt = std::time_t(seconds);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return ListWiden(text);
}

std::u16string EventListHost::PlaceName(const Location& location, const Zone& zone) {
    return location.GetName() + u" " + zone.GetName();
}

std::u16string EventListHost::LoadString(uint32_t id) {
    std::u16string text = id ? platform::ui::ui_services().load_string(id) : std::u16string();
    if (!text.empty()) return text;
    for (const EventListColumn& column : kEventListColumnTable)
        if (column.id == id) return column.english;
    return {};
}

// ---- the trees ----

struct EventListModel::Trees {
    template <class Mapped>
    using Tree = __gnu_pbds::tree<Key, Mapped, NewestFirst, __gnu_pbds::rb_tree_tag,
                                  __gnu_pbds::tree_order_statistics_node_update>;
    Tree<EventListEntry> entries;           // every entry
    Tree<__gnu_pbds::null_type> alertOnly;  // the keys of the entries without a row
};

EventListModel::EventListModel(AlertSound& sound, EventListHost* host)
    : sound_(sound), host_(host), trees_(std::make_unique<Trees>()) {
    if (!host_) {
        ownHost_ = std::make_unique<EventListHost>();
        host_ = ownHost_.get();
    }
}

EventListModel::~EventListModel() = default;

void EventListModel::SetNotifyDurations(const PrioritySettings& seconds) {
    for (size_t i = 0; i < flashMs_.size(); ++i) flashMs_[i] = seconds[i] * 1000;
}

void EventListModel::SetMaxEntries(int32_t n) {
    maximum_ = n;
    DropOverMaximum();
}

bool EventListModel::Setting(const PrioritySettings& values, int32_t priority) const {
    return priority >= 1 && priority <= 5 && values[size_t(priority - 1)] != 0;
}

int32_t EventListModel::FlashDuration(int32_t priority) const {
    return priority >= 1 && priority <= 5 ? flashMs_[size_t(priority - 1)] : 0;
}

// ---- events ----

EventListEntry EventListModel::MakeEntry(const MDL_EventRecord& record, IoPoint* point) const {
    EventListEntry entry;
    entry.seconds = record.time;
    entry.milliseconds = record.milliseconds;
    entry.code = record.code;
    entry.priority = record.priority;
    entry.description = record.description;
    entry.point = point;
    return entry;
}

void EventListModel::AddEvent(const MDL_EventRecord& record, IoPoint* point, bool old) {
    if (record.code / 2 == kEventContinuousRecordingType) return;
    EventListEntry entry = MakeEntry(record, point);
    const int32_t p = record.priority;
    const bool notifying = live_ && !old;
    if (notifying && (Setting(notify_, p) || Setting(acknowledge_, p))) {
        entry.acknowledged = false;
        entry.state = kEventShownFlashing;
        entry.flashMs = FlashDuration(p);
        entry.boldMs = boldMs_;
    } else {
        entry.acknowledged = true;
    }
    if (notifying && Setting(audio_, p) && !Setting(acknowledge_, p) &&
        (!Setting(notify_, p) || FlashDuration(p) == 0)) {
        beepPending_ = true;
        entry.state = kEventShownFlashing;
        entry.flashMs = FlashDuration(p);
    }
    host_->FindPlace(point, entry.location, entry.zone);
    entry.listed = true;
    Insert(std::move(entry));
    DropOverMaximum();
}

void EventListModel::AddAlertOnlyEvent(const MDL_EventRecord& record, IoPoint* point, bool old) {
    const int32_t p = record.priority;
    if (record.code / 2 == kEventContinuousRecordingType || !live_ || old || !Setting(audio_, p) ||
        Setting(acknowledge_, p))
        return;
    if (!Setting(notify_, p) || FlashDuration(p) == 0) beepPending_ = true;
    EventListEntry entry = MakeEntry(record, point);
    entry.acknowledged = false;
    entry.state = kEventShownFlashing;
    entry.flashMs = FlashDuration(p);
    entry.boldMs = boldMs_;
    entry.listed = false;
    Insert(std::move(entry));
    DropOverMaximum();
}

EventListModel::Key EventListModel::Insert(EventListEntry entry) {
    const Key key{entry.seconds, entry.milliseconds, ++arrivals_};
    const bool listed = entry.listed;
    if (!listed) {
        Track(key, entry);
        trees_->entries.insert({key, std::move(entry)});
        trees_->alertOnly.insert(key);
        return key;
    }
    const int32_t row = RowOf(key);
    if (view_) view_->BeginInsertRow(row);
    Track(key, entry);
    trees_->entries.insert({key, std::move(entry)});
    if (view_) view_->EndInsertRow();
    return key;
}

void EventListModel::Track(const Key& key, const EventListEntry& entry) {
    if (!entry.acknowledged || entry.state == kEventShownFlashing)
        active_.insert(key);
    else
        active_.erase(key);
}

void EventListModel::DropOverMaximum() {
    if (maximum_ < 0) return;
    while (trees_->entries.size() > size_t(maximum_)) DropOldest();
}

// The oldest entry goes; its row only when it has one (an alert-only entry's
// neighbour keeps its row).
void EventListModel::DropOldest() {
    auto oldest = std::prev(trees_->entries.end());
    const Key key = oldest->first;
    active_.erase(key);
    if (!oldest->second.listed) {
        trees_->alertOnly.erase(key);
        trees_->entries.erase(oldest);
        return;
    }
    const int32_t row = RowCount() - 1;
    if (view_) view_->BeginRemoveRow(row);
    trees_->entries.erase(oldest);
    if (view_) view_->EndRemoveRow();
}

void EventListModel::Clear() {
    if (view_) view_->BeginReset();
    trees_->entries.clear();
    trees_->alertOnly.clear();
    active_.clear();
    if (view_) view_->EndReset();
}

// ---- rows ----

int32_t EventListModel::RowCount() const {
    return int32_t(trees_->entries.size() - trees_->alertOnly.size());
}

size_t EventListModel::EntryCount() const {
    return trees_->entries.size();
}

int32_t EventListModel::RowOf(const Key& key) const {
    return int32_t(trees_->entries.order_of_key(key) - trees_->alertOnly.order_of_key(key));
}

EventListEntry* EventListModel::EntryOf(const Key& key) const {
    auto found = trees_->entries.find(key);
    return found == trees_->entries.end() ? nullptr : const_cast<EventListEntry*>(&found->second);
}

// The row'th listed entry: from position `row` on, each alert-only entry
// before the position moves it one further.
const EventListModel::Key* EventListModel::KeyAtRow(int32_t row) const {
    if (row < 0 || row >= RowCount()) return nullptr;
    size_t position = size_t(row);
    for (;;) {
        auto at = trees_->entries.find_by_order(position);
        if (at == trees_->entries.end()) return nullptr;
        const size_t before = trees_->alertOnly.order_of_key(at->first);
        if (at->second.listed && position - before == size_t(row)) return &at->first;
        position = size_t(row) + before + (at->second.listed ? 0 : 1);
    }
}

const EventListEntry* EventListModel::EntryAtRow(int32_t row) const {
    const Key* key = KeyAtRow(row);
    return key ? EntryOf(*key) : nullptr;
}

std::u16string EventListModel::RowText(int32_t row, int32_t column) const {
    const EventListEntry* entry = EntryAtRow(row);
    if (!entry) return {};
    switch (column) {
        case 0:
            return u" ";
        case 1:
            return ListWiden(std::to_string(entry->priority).c_str());
        case 2:
            return entry->description;
        case 3:
            return entry->point ? host_->CameraDisplayName(*entry->point) : std::u16string();
        case 4:
            return host_->FormatDateTime(entry->seconds);
        case 5:
            return entry->location && entry->zone ? host_->PlaceName(*entry->location, *entry->zone)
                                                  : std::u16string();
        default:
            return {};
    }
}

int32_t EventListModel::RowImage(int32_t row) const {
    const EventListEntry* entry = EntryAtRow(row);
    if (!entry) return -1;
    return entry->acknowledged ? entry->priority + 4 : entry->priority - 1;
}

bool EventListModel::RowBold(int32_t row) const {
    const EventListEntry* entry = EntryAtRow(row);
    if (!entry) return false;
    return (phase_ == 1 && entry->state == kEventShownFlashing) || entry->state == kEventShownBold;
}

SaColor EventListModel::RowColor(int32_t row) const {
    const EventListEntry* entry = EntryAtRow(row);
    return GetEventPriorityColor(entry ? entry->priority : 0, true);
}

std::u16string EventListModel::ColumnTitle(int32_t column) const {
    if (column < 0 || column >= kEventListColumns) return {};
    const EventListColumn& c = kEventListColumnTable[column];
    return c.id ? host_->LoadString(c.id) : std::u16string(c.english);
}

// ---- the operator ----

void EventListModel::DoubleClick(int32_t row) {
    const Key* at = KeyAtRow(row);
    if (!at) return;
    const Key key = *at;
    EventListEntry* entry = EntryOf(key);
    const bool wasAcknowledged = entry->acknowledged;
    if (live_) {
        entry->acknowledged = true;
        entry->state = kEventShownNormal;
        entry->flashMs = 0;
        Track(key, *entry);
        if (view_) view_->RowChanged(row);
    }
    if ((wasAcknowledged || !live_) && activate_) {
        IoPoint* point = entry->point;
        const int64_t seconds = entry->seconds;
        activate_(point, &seconds);
    }
}

void EventListModel::SelectionChanged(int32_t row, bool selected) {
    if (!select_) return;
    if (!selected) {
        select_(nullptr, nullptr);
        return;
    }
    const EventListEntry* entry = EntryAtRow(row);
    if (!entry) return;
    IoPoint* point = entry->point;
    const int64_t seconds = entry->seconds;
    select_(point, &seconds);
}

int32_t EventListModel::ActivateRows(const std::vector<int32_t>& rows) {
    int32_t called = 0;
    for (int32_t row : rows) {
        const EventListEntry* entry = EntryAtRow(row);
        if (!entry) continue;
        IoPoint* point = entry->point;
        const int64_t seconds = entry->seconds;
        if (activate_) activate_(point, &seconds);
        ++called;
    }
    return called;
}

// ---- the tick ----

void EventListModel::StepEntry(EventListEntry& entry, bool& repaint, bool& beep) const {
    const int32_t p = entry.priority;
    if (Setting(acknowledge_, p)) {
        if (phase_ == 1 && Setting(audio_, p)) beep = true;
        repaint = true;
        return;
    }
    if (entry.flashMs > 0) {
        if (phase_ == 1 && Setting(audio_, p)) beep = true;
        entry.flashMs -= kEventListTickMs;
        if (entry.flashMs <= 0) entry.state = entry.boldMs > 0 ? kEventShownBold : kEventShownNormal;
        repaint = true;
        return;
    }
    if (entry.boldMs > 0) {
        entry.boldMs -= kEventListTickMs;
        if (entry.boldMs <= 0) {
            entry.state = kEventShownNormal;
            repaint = true;  // the row drops its bold face now, not at some later repaint
        }
    }
}

void EventListModel::Tick() {
    if (!live_) return;
    phase_ ^= 1;
    bool repaint = false;
    bool beep = false;
    for (auto it = active_.begin(); it != active_.end();) {
        EventListEntry* entry = EntryOf(*it);
        StepEntry(*entry, repaint, beep);
        if (entry->acknowledged && entry->state != kEventShownFlashing)
            it = active_.erase(it);
        else
            ++it;
    }
    if (repaint && view_) view_->Repaint();
    if (beep || beepPending_) sound_.Play();
    beepPending_ = false;
}
