// Window titles between programs: every visible top-level window of a tool that publishes
// itself has an entry in one folder per user ($XDG_RUNTIME_DIR/halvi/windows/), so that another
// program (a second start of the tool, the launcher, another tool) finds it by its title and asks
// it to come forward ("activate") or to close ("close").
//
// An entry is a pair of files named after the window: "<id>.entry", flock'd by the owner for as
// long as the title is shown and holding a few "key=value" lines (title, pid, program, socket),
// and "<id>.sock", the owner's QLocalServer. The owner writes and locks the entry under a
// temporary name and renames it into place, so a finder never sees an entry without its lock;
// an entry whose lock it can take belongs to a program that died and is removed. A title change
// publishes a new entry and drops the old one; hiding or destroying the window drops it.
//
// Raising is best effort: the owner shows the window normal, raises and activates it; whether the
// window system lets it take the focus is the window system's choice.
//
// Threads: everything on the UI thread (Find and Send block on the sockets only briefly).
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::qt {

// One published window as a finder reads it.
struct WindowEntry {
    std::filesystem::path path;  // the ".entry" file
    QString title;
    qint64 pid = 0;
    QString program;
    QString socket;  // the owner's server, a full path
};

enum class TitleMatch { kExact, kPrefix };

// The requests an owner takes.
inline constexpr char kWindowActivate[] = "activate";
inline constexpr char kWindowClose[] = "close";

class WindowInstances {
  public:
    // Called on the owner's UI thread with each request before it acts; true keeps the default
    // action (activate: normal, raise, activate; close: close()).
    using RequestHook = std::function<bool(QWidget* window, const QString& request)>;

    // $XDG_RUNTIME_DIR/halvi/windows, or a folder under the temporary folder named after the user
    // when the runtime folder is not set.
    static std::filesystem::path DefaultFolder();

    explicit WindowInstances(std::filesystem::path folder = DefaultFolder());
    ~WindowInstances();
    WindowInstances(const WindowInstances&) = delete;
    WindowInstances& operator=(const WindowInstances&) = delete;

    // Publishes the window's title while it is visible, following its title changes, until the
    // window goes or Unpublish. The window must be a top-level widget.
    void Publish(QWidget* window);
    void Unpublish(QWidget* window);
    // Publishes every window and dialog of the program as it is first shown (message boxes
    // included), as the window system lists a program's top-level windows.
    void PublishTopLevels();
    void SetRequestHook(RequestHook hook) { hook_ = std::move(hook); }

    const std::filesystem::path& folder() const { return folder_; }

    // The live entries whose title equals `title` (case included) or begins with it, oldest
    // first. Entries of programs that died are removed on the way.
    std::vector<WindowEntry> Find(const QString& title, TitleMatch match = TitleMatch::kExact) const;
    // Sends `request` to the entry's owner; false when it could not be reached within `wait`.
    static bool Send(const WindowEntry& entry, const char* request,
                     std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

  private:
    class Entry;
    class Watcher;
    class ShowWatcher;
    void Refresh(QWidget* window);
    void Handle(QWidget* window, const QString& request);

    std::filesystem::path folder_;
    RequestHook hook_;
    std::map<QWidget*, std::unique_ptr<Entry>> entries_;
    struct Watched {
        std::unique_ptr<Watcher> watcher;
        QMetaObject::Connection gone;
    };
    std::map<QWidget*, Watched> watchers_;
    uint64_t serial_ = 0;
    std::unique_ptr<ShowWatcher> show_watcher_;
};

}  // namespace platform::qt
