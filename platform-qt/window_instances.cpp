// Window titles between programs (see window_instances.h).
#include "platform-qt/window_instances.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/sync/file_lock.h"

namespace platform::qt {

namespace {

namespace fs = std::filesystem;

// An entry file is a few short lines; a request one word.
constexpr qint64 kMaxEntryBytes = 8192;
// Both the number of bytes that are enough to stop waiting for a line end and the most that is
// read of a request.
constexpr qint64 kMaxRequest = 64;

// One line per property: a title never breaks one.
QByteArray one_line(const QString& text) {
    // An entry is parsed line by line, so a line break inside a title would start a new property:
    // "a\npid=1" has to be stored as "a pid=1".
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', ' ').replace('\r', ' ');
    return bytes;
}

bool write_all(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    // write may take fewer bytes than offered, so the rest is offered again. An interrupted call
    // is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

bool read_entry(const fs::path& path, WindowEntry& entry) {
    // O_NOFOLLOW makes the open fail when the entry's name is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    QByteArray bytes(kMaxEntryBytes, '\0');
    qint64 got = 0;
    // Reads to the end of the file or to the size limit, whichever comes first. A read error ends
    // the loop like the end of the file, and what has arrived is still parsed.
    while (got < kMaxEntryBytes) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(kMaxEntryBytes - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(int(got));
    entry = WindowEntry{};
    entry.path = path;
    for (const QByteArray& line : bytes.split('\n')) {
        // The first '=' separates key and value, so "title=a=b" gives the title "a=b". Lines
        // without '=' or with nothing before it are skipped, and so are unknown keys.
        const int eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "title")
            entry.title = value;
        else if (key == "pid")
            entry.pid = value.toLongLong();
        else if (key == "program")
            entry.program = value;
        else if (key == "socket")
            entry.socket = value;
    }
    // Without a socket no request could be sent to the owner, so such a file is not reported as an
    // entry.
    return !entry.socket.isEmpty();
}

// True when the entry's owner still holds it; an entry of a program that died is removed.
bool entry_is_live(const fs::path& path) {
    sync::NamedLock lock;
    if (sync::NamedLock::open_file(path, lock, 0600)) return false;
    std::error_code ec;
    sync::LockGuard guard = lock.acquire(std::chrono::milliseconds(0), &ec);
    // The lock is tried without waiting. Timing out means that someone holds it, so the owner
    // lives. Other errors count as not live, but nothing is deleted on their account.
    if (!guard.owns()) return ec == std::errc::timed_out;
    // Holding the lock means the owner is gone. The socket's path is derived from the entry's
    // name, "99999-1.entry" giving "99999-1.sock", and not from the text in the file, so that text
    // cannot choose what gets deleted.
    fs::path socket = path;
    socket.replace_extension(".sock");
    fs::remove(socket, ec);
    fs::remove(path, ec);
    return false;
}

// The folder made when missing (private to the user); true only when it is a real folder of
// this user that no one else may write: a folder another account made first (the temporary
// folder's fallback) is never used.
bool private_folder(const fs::path& folder, bool create) {
    std::error_code ec;
    if (create && !fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder fails the S_ISDIR test. Write
    // permission alone matters among the mode bits: 0755 passes, 0777 does not.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// One published title: the locked entry file and the owner's server.
class WindowInstances::Entry {
  public:
    // Builds the entry in an order finders depend on: listen on the socket, lock and fill a
    // temporary file, then rename it to its final name. A step that fails leaves an object that
    // publishes nothing but keeps its title, so Refresh does not try again while the window stays
    // shown under that title.
    Entry(WindowInstances& owner, QWidget* window, const QString& title, uint64_t serial) : title_(title) {
        // The process id separates programs and the serial separates entries within one service,
        // as in "4711-3".
        const std::string id = std::to_string(::getpid()) + "-" + std::to_string(serial);
        const fs::path& folder = owner.folder_;
        if (!private_folder(folder, true)) return;
        path_ = folder / (id + ".entry");
        socket_ = folder / (id + ".sock");
        const fs::path temporary = folder / (id + ".tmp");

        server_ = std::make_unique<QLocalServer>();
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        // A socket file left by an earlier process with the same id would make listen fail.
        QLocalServer::removeServer(QString::fromStdString(socket_.string()));
        if (!server_->listen(QString::fromStdString(socket_.string()))) {
            server_.reset();
            return;
        }
        QLocalServer* server = server_.get();
        // Requests arrive from the event loop, perhaps after the window has been destroyed; the
        // QPointer is null by then.
        QPointer<QWidget> target(window);
        QObject::connect(server, &QLocalServer::newConnection, server, [server, target, &owner] {
            // One signal may stand for several waiting connections, so they are all taken.
            while (QLocalSocket* s = server->nextPendingConnection()) {
                auto read = [s, target, &owner] {
                    // A partial request stays buffered until its line end arrives or 64 bytes are
                    // there; "activate" and its line end are 9 bytes.
                    if (!s->canReadLine() && s->bytesAvailable() < kMaxRequest) return;
                    const QString request = QString::fromUtf8(s->readLine(kMaxRequest).trimmed());
                    s->disconnectFromServer();
                    // Acted on later: a close may take this entry, its server and this socket.
                    if (target)
                        QMetaObject::invokeMethod(
                            target.data(),
                            [target, request, &owner] {
                                if (target) owner.Handle(target.data(), request);
                            },
                            Qt::QueuedConnection);
                };
                QObject::connect(s, &QLocalSocket::readyRead, s, read);
                QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                // The request may have arrived before readyRead was connected, in which case no
                // further signal need come, so it is looked for once directly.
                read();
            }
        });

        // The lock is taken on the temporary file and stays with that file through the rename. The
        // entry therefore appears under its final name complete and already locked; an unlocked
        // one would be removed by the next finder as a dead program's.
        sync::NamedLock lock;
        if (sync::NamedLock::open_file(temporary, lock, 0600)) {
            Drop();
            return;
        }
        guard_ = lock.acquire(std::chrono::milliseconds(0));
        const QByteArray text = "title=" + one_line(title) +
                                "\npid=" + QByteArray::number(qint64(::getpid())) +
                                "\nprogram=" + one_line(QCoreApplication::applicationName()) +
                                "\nsocket=" + QByteArray::fromStdString(socket_.string()) + "\n";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        const bool written = fd >= 0 && write_all(fd, text);
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        // The rename is tried only when the lock is held and the text is written; the comma then
        // makes its error code the last condition. On failure the temporary file goes here, and
        // the server and its socket go in Drop.
        if (!guard_.owns() || !written || (fs::rename(temporary, path_, ec), ec)) {
            fs::remove(temporary, ec);
            Drop();
            return;
        }
        published_ = true;
    }
    ~Entry() { Drop(); }

    const QString& title() const { return title_; }

  private:
    // Serves both the failure paths and the destructor, so it may run twice. The flag, the guard
    // and the server are cleared on the first run, which leaves the second nothing to do.
    void Drop() {
        std::error_code ec;
        // The entry goes before its lock, so no finder takes it for one whose owner died.
        if (published_) fs::remove(path_, ec);
        published_ = false;
        guard_.release();
        if (server_) {
            // The socket file is removed only by an object whose server was listening on it.
            server_->close();
            server_.reset();
            fs::remove(socket_, ec);
        }
    }

    QString title_;
    fs::path path_;
    fs::path socket_;
    // Held as long as the title is published. The system frees the lock when the process dies,
    // however it ends, and that is how entry_is_live tells an abandoned entry.
    sync::LockGuard guard_;
    std::unique_ptr<QLocalServer> server_;
    bool published_ = false;
};

// Follows a published window: shown, hidden, retitled.
class WindowInstances::Watcher : public QObject {
  public:
    explicit Watcher(WindowInstances& owner) : owner_(owner) {}
    // Merely observes: returning false passes the event on to the window. The queued refresh
    // belongs to this watcher, so destroying the watcher also discards refreshes that have not run
    // yet.
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowTitleChange:
                // After the event: the widget's visibility then says what the event did.
                QMetaObject::invokeMethod(
                    this,
                    [this, w = QPointer<QWidget>(static_cast<QWidget*>(object))] {
                        if (w) owner_.Refresh(w.data());
                    },
                    Qt::QueuedConnection);
                break;
            default:
                break;
        }
        return false;
    }

  private:
    WindowInstances& owner_;
};

// Sees every widget's first show, for PublishTopLevels.
class WindowInstances::ShowWatcher : public QObject {
  public:
    explicit ShowWatcher(WindowInstances& owner) : owner_(owner) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show || !object->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(object);
        const Qt::WindowType type = widget->windowType();
        // Top-level widgets of other types, such as popups and tool tips, are left out, as are
        // child widgets. A window that is already watched is skipped, since its own Watcher sees
        // the show.
        if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog) &&
            !owner_.watchers_.count(widget))
            owner_.Publish(widget);
        return false;
    }

  private:
    WindowInstances& owner_;
};

fs::path WindowInstances::DefaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return fs::path(runtime) / "halvi" / "windows";
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    // The user id keeps the fallback folders of different users apart: user 1000 gets
    // "halvi-1000/windows" under the temporary folder.
    return temp / ("halvi-" + std::to_string(::getuid())) / "windows";
}

WindowInstances::WindowInstances(fs::path folder) : folder_(std::move(folder)) {}

WindowInstances::~WindowInstances() {
    // The application object may already be gone when this service is destroyed; there is no
    // filter to remove then.
    if (show_watcher_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(show_watcher_.get());
    // The windows listed here still exist, since a destroyed one has taken itself out through its
    // destroyed signal.
    for (auto& [window, watched] : watchers_) {
        QObject::disconnect(watched.gone);
        window->removeEventFilter(watched.watcher.get());
    }
    entries_.clear();
}

void WindowInstances::Publish(QWidget* window) {
    // Publishing a window a second time changes nothing.
    if (!window || watchers_.count(window)) return;
    Watched& watched = watchers_[window];
    watched.watcher = std::make_unique<Watcher>(*this);
    window->installEventFilter(watched.watcher.get());
    // Disconnected by Unpublish and the destructor, so it never outlives this object.
    watched.gone = QObject::connect(window, &QObject::destroyed, [this, window] {
        // The window is being destroyed at this point, so the pointer serves as a map key and is
        // not dereferenced.
        entries_.erase(window);
        watchers_.erase(window);
    });
    // After the event that may have brought it here: a window being shown is visible then.
    QMetaObject::invokeMethod(
        watched.watcher.get(),
        [this, w = QPointer<QWidget>(window)] {
            if (w) Refresh(w.data());
        },
        Qt::QueuedConnection);
}

void WindowInstances::PublishTopLevels() {
    // A second call does nothing. Windows already on screen are not searched for; they are taken
    // the next time they are shown.
    if (show_watcher_ || !QCoreApplication::instance()) return;
    show_watcher_ = std::make_unique<ShowWatcher>(*this);
    QCoreApplication::instance()->installEventFilter(show_watcher_.get());
}

void WindowInstances::Unpublish(QWidget* window) {
    // The entry goes at once, even if the window is still visible. Removing the watcher further
    // down then stops later events from bringing it back.
    entries_.erase(window);
    auto it = watchers_.find(window);
    if (it == watchers_.end()) return;
    QObject::disconnect(it->second.gone);
    window->removeEventFilter(it->second.watcher.get());
    watchers_.erase(it);
}

// The one place that creates entries. It compares what the window is now with what is published,
// so several queued calls for one change do no harm: the later ones find nothing to do.
void WindowInstances::Refresh(QWidget* window) {
    if (!watchers_.count(window)) return;
    const QString title = window->windowTitle();
    // A window without a title gets no entry even while it is visible.
    const bool shown = window->isWindow() && window->isVisible() && !title.isEmpty();
    auto it = entries_.find(window);
    if (it != entries_.end() && shown && it->second->title() == title) return;
    // The old entry is removed before the new one is made, so a window does not have two at once.
    // A finder may briefly see none.
    if (it != entries_.end()) entries_.erase(it);
    if (shown) entries_[window] = std::make_unique<Entry>(*this, window, title, ++serial_);
}

void WindowInstances::Handle(QWidget* window, const QString& request) {
    // The hook sees each request first, and a false answer ends the handling. Without a hook the
    // request goes straight to the actions below, and unknown words do nothing.
    if (hook_ && !hook_(window, request)) return;
    if (request == QLatin1String(kWindowActivate)) {
        // Raising a minimized window does not restore it, so it is shown normally first.
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
    } else if (request == QLatin1String(kWindowClose)) {
        // The window's own close handling may still refuse; the entry then stays, because no hide
        // event follows.
        window->close();
    }
}

std::vector<WindowEntry> WindowInstances::Find(const QString& title, TitleMatch match) const {
    std::vector<std::pair<fs::file_time_type, WindowEntry>> found;
    // Looking does not create the folder. A missing one, or one that others may write to, gives an
    // empty result.
    if (!private_folder(folder_, false)) return {};
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        // The lock is tested before the text is read, so each lookup also clears away the entries
        // of dead programs, whatever their title. Files with other extensions, sockets and
        // unfinished temporary files among them, are passed over.
        if (path.extension() != ".entry" || !entry_is_live(path)) continue;
        WindowEntry entry;
        if (!read_entry(path, entry)) continue;
        const bool hit = match == TitleMatch::kExact ? entry.title == title
                                                     : entry.title.startsWith(title, Qt::CaseSensitive);
        if (!hit) continue;
        // Kept apart from ec, which the loop condition tests: a file time that cannot be read must
        // not end the search.
        std::error_code time_ec;
        found.emplace_back(fs::last_write_time(path, time_ec), std::move(entry));
    }
    // Oldest entry first, and entries with equal times stay in the order the folder gave them.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<WindowEntry> entries;
    for (auto& [time, entry] : found) entries.push_back(std::move(entry));
    return entries;
}

bool WindowInstances::Send(const WindowEntry& entry, const char* request, std::chrono::milliseconds wait) {
    QDeadlineTimer deadline(wait.count());
    // Connecting and writing share one deadline: if connecting takes 150 of 200 ms, 50 are left
    // for the write. The lower bound of 1 keeps a negative number, which Qt's waits take as no
    // limit, from reaching them.
    auto left = [&deadline] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    QLocalSocket socket;
    socket.connectToServer(entry.socket);
    if (!socket.waitForConnected(left())) return false;
    // The line end tells the owner that the request is complete.
    socket.write(QByteArray(request) + "\n");
    if (!socket.waitForBytesWritten(left())) return false;
    // What is written stays readable for the owner after this end hangs up.
    socket.disconnectFromServer();
    // True means that the request was handed to the socket, not that the owner has acted on it.
    return true;
}

}  // namespace platform::qt
