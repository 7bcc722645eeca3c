// The record settings summary: the week's load of one storage server's weekday schedules,
// minute by minute (8 rows of 1440 minutes: Monday to Sunday and the Monday after, which takes
// the part of Sunday's items past midnight), its busiest minute, the runs of minutes equal to
// it, and the summary's rows (labels, the text up to a drive's ':', values) with the storage
// figures of the server's GENERAL record (version 130 on). Toolkit-free; the dialog shows the
// rows and copies them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/config/view/summary_row.h"

struct NvrGeneral;
class ScheduleItem;
class StorageServer;

inline constexpr int32_t kSummaryDayRows = 8;
inline constexpr int32_t kSummaryDayMinutes = 1440;

struct MinuteLoad {
    int32_t cameras = 0;
    int32_t motionCameras = 0;  // motion detection on the storage server
    double band = 0.0;
    double total = 0.0;
    double continuous = 0.0;
    double event = 0.0;
};

// One run of minutes equal to the busiest one: from (day, minute) to the first minute that
// differs (day may be 8 when the run reaches the table's end).
struct SummaryRun {
    int32_t startDay = 0, startMinute = 0, endDay = 0, endMinute = 0;
};

class CFG_RecordLoad {
  public:
    void Clear();
    // Every item of every camera of the server's camera servers (weekday schedules).
    void AddStorageServer(const StorageServer& server);
    void AddItem(const ScheduleItem& item);
    const MinuteLoad& At(int32_t day, int32_t minute) const { return rows_[size_t(day)][size_t(minute)]; }
    // The busiest minute (highest band; ties: more motion cameras, then fewer cameras); false
    // when nothing is scheduled (highest band 0).
    bool FindBusiest(int32_t& day, int32_t& minute) const;
    // The runs equal to the minute in band, motion cameras and cameras.
    std::vector<SummaryRun> FindRuns(int32_t day, int32_t minute) const;

  private:
    std::array<std::array<MinuteLoad, kSummaryDayMinutes>, kSummaryDayRows> rows_{};
};

// What the GENERAL record adds to the summary.
struct CFG_StorageFigures {
    bool shown = false;  // version 130 on; never cleared while the dialog runs
    int32_t periodDays = 0;
    int32_t limitValue = 0;
    int32_t limitUnit = 0;               // 0 none, 1 megabytes, 2 hours
    std::vector<std::u16string> drives;  // "C:" and the used/total text, every drive with a path
};
void CFG_ApplyServerDetails(CFG_StorageFigures& figures, const NvrGeneral& general);

// A run as "Monday 08:00-17:00" or "Sunday 22:00-Monday 06:00".
std::u16string CFG_FormatSummaryRun(const SummaryRun& run);
// The list's rows; empty when nothing is scheduled (the dialog then shows string 212).
std::vector<CFG_SummaryRow> CFG_SummaryRows(const CFG_RecordLoad& load, const CFG_StorageFigures& figures);
