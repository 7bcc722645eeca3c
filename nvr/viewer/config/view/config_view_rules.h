// The configuration view's decisions that need no window: its messages, which pages a user
// gets and in which order, the frame-rate steps the pages offer, the error box's once-only
// and one-at-a-time rule, and how long a save may go without a reply.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct Admin_Options;

// Messages posted to the configuration view (from any thread; handled on the UI thread).
inline constexpr uint32_t CFGM_REFRESHPAGES = 3328;  // wparam: the page that caused it (0: none)
inline constexpr uint32_t CFGM_SHOWERROR = 3329;     // wparam: string id or 0; lparam 1: once until re-armed
inline constexpr uint32_t CFGM_CLOSEWAIT = 3330;     // as 3329, then the save is over
inline constexpr uint32_t CFGM_SUMMARYPAGE = 3331;   // the Camera Summary page selects its first server
// A storage server's details reply, posted to the settings pages.
inline constexpr uint32_t CFGM_SERVERDETAILS = 1424;

// The pages of the configuration sheet, in tab order.
enum class CFG_Page { kCameraSummary, kRecordingSchedules, kAdminSettings, kGeneralSettings };

// The pages a user gets: Camera Summary without a storage server, or with one for an
// administrator; Recording Schedules for an administrator with a storage server; the admin
// settings for an administrator; the general settings always. In tab order.
std::vector<CFG_Page> CFG_PagesFor(bool uses_storage_server, bool administrator);

// The frame rates the pages offer, in frames a second; a list's position is the index here.
inline constexpr std::array<double, 11> kCFG_FrameRateSteps = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 20, 25, 30};
// The index of the first step at least `rate`; the last one for rates above it.
int32_t CFG_FrameRateToIndex(double rate);
// A step as the lists show it: "%.f" from 1 on, "%.1f" below.
std::u16string CFG_FrameRateText(size_t index);

// The error box of messages 3329 and 3330: wparam 0 re-arms the once-only flag and shows
// nothing; a once-only message (lparam not 0) shows only while the flag is clear, and sets
// it; and no box opens while one is up.
class CFG_ErrorBoxGate {
  public:
    // Whether the box for (wparam, lparam) opens now; then End() once it is closed.
    bool Begin(uintptr_t string_id, uintptr_t once);
    void End() { showing_ = false; }
    bool IsShowing() const { return showing_; }

  private:
    bool shown_once_ = false;
    bool showing_ = false;
};

// How long a save may go without a reply of it handled before the view gives it up as failed
// (string 469): the administration client's connect and receive time-outs and a margin.
inline constexpr std::chrono::seconds kCFG_SaveWaitMargin{30};
std::chrono::milliseconds CFG_SaveWaitBound(const Admin_Options& options);
