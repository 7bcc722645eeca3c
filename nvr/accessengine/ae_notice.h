// The recording engine's per-drive notice events (QuickEventNotice): "D:V"
// when it created, renamed, repaired or deleted video files on drive D, "D:F"
// when it created an event file there, "D:" when it wrote event lines. The
// folder watchers wait on them beside inotify.
#pragma once

#include <poll.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/named_event.h"

// The process-wide QuickEventNotice setting (on unless the Parameters key
// says otherwise); start-up sets it before the watchers start.
void ae_set_quick_event_notice(bool on);
bool ae_quick_event_notice();

// The drive letter of a real folder below <DAZ_ROOT>/drives/<letter>/, or
// '\0' when it lies on no drive.
char ae_folder_drive(const std::string& folder);

// The notice events of the drives of a list of folders.
class AeNoticeEvents {
  public:
    // Creates (or opens) "<letter>:<suffix>" for each suffix and each drive of
    // the folders, when the setting is on. A drive whose event cannot be had
    // is logged with `what` and left to inotify.
    void open(const std::vector<std::string>& folders, const std::vector<std::string_view>& suffixes,
              const char* what);
    // Appends the events' descriptors for poll().
    void add_to(std::vector<pollfd>& fds) const;
    // Takes the signals of the events whose descriptors in `fds` (from
    // `first` on, as add_to appended them) are readable; the indexes of the
    // folders of their drives go into `changed`. True when one was taken.
    bool take(const std::vector<pollfd>& fds, size_t first, std::set<size_t>& changed);
    size_t size() const { return events_.size(); }

  private:
    struct Event {
        char letter = 0;
        platform::sync::NamedEvent event;
    };
    std::vector<Event> events_;
    std::vector<std::string> folders_;
};
