// Per-drive notice events of the recording engine, opened for the folder
// watchers and mapped back to the folders of their drive.
#include "nvr/accessengine/ae_notice.h"

#include <atomic>

#include "nvr/lib/support/log.h"
#include "platform/fs/drive.h"

namespace {
// Opens one named event for each drive letter and suffix, and turns a signalled event back into
// the indexes of the folders on that drive. The order of use is open, add_to to append the
// descriptors to a poll set, the poll itself, then take with the position where the appended ones
// begin. Events and poll entries are paired by index, so open must not run between add_to and
// take. This process-wide switch is read by open alone.
std::atomic<bool> g_quick_notice{true};
}  // namespace

void ae_set_quick_event_notice(bool on) {
    g_quick_notice.store(on);
}

bool ae_quick_event_notice() {
    return g_quick_notice.load();
}

char ae_folder_drive(const std::string& folder) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // The slash keeps a longer name that merely starts with the root from matching; a folder
        // equal to the root without a trailing slash gives no letter.
        const std::string root = platform::fs::drive_root(letter).string() + "/";
        if (folder.size() >= root.size() && folder.compare(0, root.size(), root) == 0) return letter;
    }
    return '\0';
}

void AeNoticeEvents::open(const std::vector<std::string>& folders, const std::vector<std::string_view>& suffixes,
                          const char* what) {
    events_.clear();
    folders_ = folders;
    // Comes after the clearing, so opening again with the switch off drops the earlier events.
    if (!ae_quick_event_notice()) return;
    // Folders on the same drive share events: three folders on D with two suffixes open two
    // events, not six.
    std::set<char> letters;
    for (const std::string& f : folders) {
        const char letter = ae_folder_drive(f);
        if (letter != '\0') letters.insert(letter);
    }
    for (const char letter : letters) {
        for (const std::string_view suffix : suffixes) {
            Event e;
            e.letter = letter;
            const std::string name = std::string(1, letter) + ":" + std::string(suffix);
            // A failure costs this one event; the others are still opened.
            if (const std::error_code ec = platform::sync::NamedEvent::create(name, e.event)) {
                log_detail("Unable to watch %s of drive %c (notice event %s), errno %d\n", what, letter,
                           name.c_str(), ec.value());
                continue;
            }
            events_.push_back(std::move(e));
        }
    }
}

void AeNoticeEvents::add_to(std::vector<pollfd>& fds) const {
    for (const Event& e : events_) fds.push_back({e.event.fd(), POLLIN, 0});
}

bool AeNoticeEvents::take(const std::vector<pollfd>& fds, size_t first, std::set<size_t>& changed) {
    bool taken = false;
    for (size_t i = 0; i < events_.size() && first + i < fds.size(); ++i) {
        // Readiness alone is not enough: a folder counts as changed only when the notice was
        // really consumed here.
        if (!(fds[first + i].revents & POLLIN) || !events_[i].event.try_consume()) continue;
        taken = true;
        // An event names just its drive, so each folder there is marked; the set absorbs repeats
        // when several suffixes fire together.
        for (size_t f = 0; f < folders_.size(); ++f)
            if (ae_folder_drive(folders_[f]) == events_[i].letter) changed.insert(f);
    }
    return taken;
}
