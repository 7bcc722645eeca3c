// The event list fed search results as the search dialog feeds it: 100,000
// records in ticks of 200 with live mode off, in the order the search hands
// them on (camera by camera, each camera's oldest first), beside inserting
// copies of the same records into a std::multimap ordered newest first. The
// figures: the multimap's time over the list's (goal >= 0.5) and the list's
// time per event at 100,000 over its time per event at 1,000 (goal <= 2).
// The same with the records shuffled is printed beside, without a goal: any
// tree pays cache misses there. Processor time of this thread, medians of
// alternating rounds; the last line prints the two figures with goals.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "nvr/viewer/events/list/event_list_model.h"
#include "nvr/viewer/model/iopoints/io_point.h"

namespace {

constexpr int kTick = 200;
constexpr int kRounds = 7;

class SilentSound : public AlertSound {
  public:
    void Play() override {}
};

// Cameras in no zone: the search dialog's host answers at once as well.
class BenchListHost : public EventListHost {
  public:
    void FindPlace(const IoPoint*, const Location*& location, const Zone*& zone) override {
        location = nullptr;
        zone = nullptr;
    }
};

// In the order the search hands them on: camera by camera (the pending map's
// order), each camera's records oldest first as its event manager delivers
// them; `shuffled` mixes them all instead (the worst case of a tree).
std::vector<MDL_EventRecord> Records(int n, bool shuffled) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> when(1206784800, 1206871200);
    std::uniform_int_distribution<int32_t> ms(0, 999), priority(1, 5), type(2, 12);
    std::vector<MDL_EventRecord> records;
    records.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const int32_t code = type(random) * 2 + i % 2;
        records.push_back(
            MDL_EventRecord{.time = when(random),
                            .milliseconds = ms(random),
                            .code = code,
                            .priority = priority(random),
                            .description = u"Sensor input " + std::u16string(1, char16_t(u'0' + i % 10))});
    }
    if (shuffled) return records;
    constexpr int kCameras = 4;
    std::vector<MDL_EventRecord> ordered;
    ordered.reserve(records.size());
    for (int c = 0; c < kCameras; ++c) {
        std::vector<MDL_EventRecord> camera;
        for (size_t i = size_t(c); i < records.size(); i += kCameras) camera.push_back(records[i]);
        std::sort(camera.begin(), camera.end(), [](const MDL_EventRecord& a, const MDL_EventRecord& b) {
            return a.time != b.time ? a.time < b.time : a.milliseconds < b.milliseconds;
        });
        ordered.insert(ordered.end(), camera.begin(), camera.end());
    }
    return ordered;
}

// The list: a tick's worth of records, then the tick, until all are in.
double ListSeconds(const std::vector<MDL_EventRecord>& records, IoPoint& camera) {
    SilentSound sound;
    BenchListHost host;
    EventListModel list(sound, &host);
    list.SetLiveMode(false);
    const double start = nvrbench::thread_cpu_seconds();
    for (size_t i = 0; i < records.size(); i += kTick) {
        for (size_t j = i; j < records.size() && j < i + kTick; ++j)
            list.AddEvent(records[j], &camera, false);
        list.Tick();
    }
    const double took = nvrbench::thread_cpu_seconds() - start;
    if (list.RowCount() != int32_t(records.size())) std::printf("list lost rows: %d\n", list.RowCount());
    return took;
}

struct Copy {
    int32_t code;
    int32_t priority;
    std::u16string description;
    IoPoint* point;
};

double MultimapSeconds(const std::vector<MDL_EventRecord>& records, IoPoint& camera) {
    using Key = std::pair<int64_t, int32_t>;
    std::multimap<Key, Copy, std::greater<Key>> sorted;
    const double start = nvrbench::thread_cpu_seconds();
    for (const MDL_EventRecord& r : records)
        sorted.emplace(Key{r.time, r.milliseconds}, Copy{r.code, r.priority, r.description, &camera});
    const double took = nvrbench::thread_cpu_seconds() - start;
    if (sorted.size() != records.size()) std::printf("multimap lost records\n");
    return took;
}

struct Figures {
    double ratio;     // multimap / list
    double perBig;    // list, seconds per event at 100,000
    double perSmall;  // at 1,000
    double mapPerBig;
    double mapPerSmall;
};

Figures Measure(bool shuffled) {
    IoPoint camera;
    const std::vector<MDL_EventRecord> big = Records(100000, shuffled);
    const std::vector<MDL_EventRecord> small = Records(1000, shuffled);
    std::vector<double> ratios, listBig, listSmall, mapBig, mapSmall;
    for (int round = 0; round < kRounds; ++round) {
        double ours = 0, theirs = 0;
        if (round % 2 == 0) {
            ours = ListSeconds(big, camera);
            theirs = MultimapSeconds(big, camera);
        } else {
            theirs = MultimapSeconds(big, camera);
            ours = ListSeconds(big, camera);
        }
        ratios.push_back(theirs / ours);
        listBig.push_back(ours / double(big.size()));
        mapBig.push_back(theirs / double(big.size()));
        double listSmallTotal = 0, mapSmallTotal = 0;
        for (int k = 0; k < 100; ++k) {
            listSmallTotal += ListSeconds(small, camera);
            mapSmallTotal += MultimapSeconds(small, camera);
        }
        listSmall.push_back(listSmallTotal / 100 / double(small.size()));
        mapSmall.push_back(mapSmallTotal / 100 / double(small.size()));
    }
    return {nvrbench::median(ratios), nvrbench::median(listBig), nvrbench::median(listSmall),
            nvrbench::median(mapBig), nvrbench::median(mapSmall)};
}

void Print(const char* name, const Figures& f) {
    std::printf(
        "%s: list %.0f ns per event at 100,000, %.0f ns at 1,000; multimap %.0f ns and %.0f ns; "
        "multimap/list %.2fx, list per event 100,000/1,000 %.2fx\n",
        name, f.perBig * 1e9, f.perSmall * 1e9, f.mapPerBig * 1e9, f.mapPerSmall * 1e9, f.ratio,
        f.perBig / f.perSmall);
}

}  // namespace

int main() {
    std::printf("load %.1f\n", nvrbench::load_average());
    const Figures shuffled = Measure(true);
    Print("shuffled (no goal)", shuffled);
    const Figures search = Measure(false);
    Print("search order", search);
    std::printf(
        "search order: multimap/list %.2fx (goal >= 0.5), per event 100,000/1,000 %.2fx (goal <= 2)\n",
        search.ratio, search.perBig / search.perSmall);
    return 0;
}
