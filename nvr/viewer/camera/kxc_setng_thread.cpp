// The camera settings thread: channel, request cycle, operations, start
// sequence and command loop (see kxc_setng_thread.h).
#include "nvr/viewer/camera/kxc_setng_thread.h"

#include <cerrno>
#include <span>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/camera/kxc_setting_reply.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "platform/text/locale.h"
#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"

namespace http = platform::http;
using kxc_text::ascii;
using kxc_text::narrow;

// The log lines and failure texts of one operation (null: none).
struct CHttpKxSetngThread::OpTexts {
    const char* no_connection = nullptr;  // level 3
    // With `mux_lines` set, this format is given the mux mode as an integer before the message, so
    // it needs a %d ahead of its %s. Change the flag and the text together.
    const char* user_failed = nullptr;    // "... : %s\n"
    // Printed as plain text, except with `mux_lines`, where it is itself the format and takes one
    // %d.
    const char* other_failed = nullptr;
    // When null, `RunCycle` uses a general message instead.
    const char* open_failure = nullptr;   // message of a failed OpenRequest
    // When null, a failed send raises nothing by itself and the cycle goes on to the status check.
    const char* send_failure = nullptr;   // message of a failed SendRequest
    bool cut_message = false;             // only the first 200 characters are logged
    bool detail_level = false;            // the exception lines at level 4
    const char* status_suffix = nullptr;  // appended to a failed status's message
    bool mux_lines = false;               // the lines carry the mux mode before the message
};

namespace {

// Counted in bytes of the UTF-8 text.
constexpr size_t kLoggedMessage = 200;

// "<k>=<value>" of a numeric item: the index and the value; -1 when the text
// has no "=" after its first character.
int32_t index_and_value(std::u16string_view text, std::u16string_view& value) {
    if (text.size() < 2) return -1;
    // The search starts at the second character, so there is at least one character of index.
    // "2=abc" sets `value` to "abc" and returns 2; "=abc" returns -1 and leaves `value` alone.
    const size_t eq = text.find(u'=', 1);
    if (eq == std::u16string_view::npos) return -1;
    value = text.substr(eq + 1);
    return kxc_text::atoi(text.substr(0, eq));
}

// The text after "Val<item>-" of an indexed item's line, matched exactly or without case.
bool indexed_item(std::u16string_view line, std::u16string_view item, bool ignore_case,
                  std::u16string_view& rest) {
    // For item db01, the line "Valdb01-2=abc" leaves "-2=abc" here and "2=abc" once the dash is
    // removed. A line without the dash is not an indexed item.
    if (!KXC_SettingItem(line, item, ignore_case, rest) || rest.empty() || rest[0] != u'-') return false;
    rest.remove_prefix(1);
    return true;
}

// Ends a request cycle with a message. It is called inside `RunCycle` or its reader, where the
// exception is caught, logged and turned into the result 0.
[[noreturn]] void fail(std::u16string message) {
    throw kxc_UserException{narrow(message)};
}
[[noreturn]] void fail(const char* message) {
    throw kxc_UserException{message};
}

std::string logged(const std::string& message, bool cut) {
    if (!cut || message.size() <= kLoggedMessage) return message;
    // Cut at a character boundary of the UTF-8 text.
    size_t n = kLoggedMessage;
    while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
    // If a three-byte character fills bytes 199 to 201, byte 200 is a continuation byte, so `n`
    // steps back to 199 and the whole character is left out rather than split.
    return message.substr(0, n);
}

}  // namespace

// ---- life -------------------------------------------------------------------------

CHttpKxSetngThread::CHttpKxSetngThread(kxc_HttpSetngThrdInfo* info) : info_(info) {
    // Zero means the settings have not been read. `info_` may be null; `PostCommand` and
    // `MainLoop` check for that as well.
    if (info_ != nullptr) info_->settings_read.store(0);
    log_detail("CHttpKxSetngThread::CHttpKxSetng()\n");
}

// The thread is ended first, because it uses all three objects. They are then released in the
// reverse of the order in which they were made: request, connection, session.
CHttpKxSetngThread::~CHttpKxSetngThread() {
    log_detail("CHttpKxSetngThread::~CHttpKxSetng() - start\n");
    // A command still running is aborted rather than waited for: its request
    // may take the channel's whole time-out.
    (void)SendKillAndWait(NVR_INFINITE);
    {
        std::lock_guard g(request_lock_);
        request_.reset();
    }
    connection_.reset();
    session_.reset();
    log_detail("CHttpKxSetngThread::~CHttpKxSetng() - end\n");
}

// The flag and the abort share one lock with `OpenRequest`. Either the request already exists and
// is aborted here, or `OpenRequest` comes later, sees `killed_` and refuses, so no new request
// starts after a kill.
void CHttpKxSetngThread::OnKillRequested() {
    std::lock_guard g(request_lock_);
    killed_ = true;
    if (request_) request_->abort();
}

// Hands one command to the thread and waits until it is done. It returns busy when the slot is
// taken, ended when the poster's kill or the thread's death comes first, and done otherwise. Done
// means only that the command was handled; its own result is in `last_result_`.
int32_t CHttpKxSetngThread::PostCommand(int32_t command, const KXC_CdParam* block,
                                        platform::thread::Event* poster_kill) {
    // Consuming the idle event claims the command slot, so of two posters only one goes on and the
    // other gets busy.
    if (info_ == nullptr || !info_->idle_event.try_consume()) return KXC_POST_BUSY;
    // The command and its block are written before `posted_event` is set, so the thread can't wake
    // to half-written data.
    info_->command = command;
    if (block != nullptr) info_->params = *block;
    // Clears any signal still standing, so that the wait below ends on this command's completion
    // and not on an older one. It must come before `posted_event` is set, or a quick completion
    // could be wiped out.
    info_->idle_event.reset();
    info_->posted_event.set();
    platform::thread::Event* events[3];
    size_t n = 0;
    if (poster_kill != nullptr) events[n++] = poster_kill;
    // The thread's death is watched too; otherwise a poster would wait forever for a command that
    // nobody will run.
    events[n++] = &DeadEvent();
    events[n++] = &info_->idle_event;
    const int got = platform::thread::Event::wait_any(std::span(events, n));
    // The idle event is always last in the array: index 2 when the poster passes a kill event,
    // index 1 when it doesn't. Any other result means the command wasn't seen to finish.
    if (got != int(n) - 1) return KXC_POST_ENDED;
    // Set again after the wait, so that the next poster can claim the slot.
    info_->idle_event.set();
    return KXC_POST_DONE;
}

// ---- request steps ----------------------------------------------------------------

bool CHttpKxSetngThread::OpenRequest(const std::u16string& url) {
    std::lock_guard g(request_lock_);
    // One request at a time: an open one must go through `CloseRequest` first. After a kill the
    // answer stays false.
    if (!connection_ || request_open_ || killed_) return false;
    const std::string object = narrow(url);
    log_trace("CHttpKxSetngThread::OpenRequest() - %s\n", object.c_str());
    request_ = connection_->open_request("GET", object);
    // The client keeps no cache: every request reaches the camera and nothing is stored.
    request_open_ = true;
    // Drops what was left of the previous reply, so `ReadLine` starts on the new body.
    rbuf_.clear();
    rpos_ = 0;
    body_ended_ = false;
    return true;
}

bool CHttpKxSetngThread::SendRequest() {
    if (!request_) return false;
    const std::string name = !connection_                  ? "Unknown"
                             : connection_->host().empty() ? "Null"
                                                           : connection_->host();
    // `count` goes up only for a local address conflict. With ten retries allowed, at most eleven
    // sends are made, with a pause before each retry; any other error returns at once.
    for (int32_t count = 0;;) {
        const kxc_SendResult r = SendOnce();
        if (r.sent) return true;
        const uint32_t inet = r.inet_error;
        const int32_t wsa = r.winsock_error;
        if (wsa != 0 && !KXC_QuietWinsockError(wsa))
            log_error("CHttpKxSetngThread:inet error=%d, winsock error=%d, count=%d(%s)\n", int(inet),
                      int(wsa), int(count), name.c_str());
        // 10048 is the Winsock code for an address already in use, a local shortage that can pass
        // by itself, so it is worth another try.
        if (inet == http::kHttpErrorCannotConnect && wsa == 10048) {
            if (count < 10) {
                ++count;
                kxc_Sleep(kxc_Wait::SendRetryPause);
                continue;
            }
            if (name != "Null")
                log_error("CHttpKxSetngThread:inet error=%d, winsock error=%d, count=%d(%s)\n", int(inet),
                          int(wsa), int(count), name.c_str());
        }
        return false;
    }
}

kxc_SendResult CHttpKxSetngThread::SendOnce() {
    kxc_SendResult r;
    r.sent = request_->send();
    if (!r.sent) {
        r.inet_error = request_->error().code;
        r.winsock_error = request_->error().winsock();
    }
    return r;
}

bool CHttpKxSetngThread::ReadSettingStatus(std::u16string& message) {
    // -1 stands for having no open request, so the status check is given a value that is not an
    // HTTP status.
    const int32_t status = request_open_ && request_ ? request_->status() : -1;
    return KXC_ReadSettingStatus(
        status, [this](std::u16string& line) { return ReadLine(line); }, message);
}

// Can be called with nothing open. The lock keeps a kill from aborting the request while it is
// being freed, and clearing `request_open_` lets the next `OpenRequest` through.
void CHttpKxSetngThread::CloseRequest() {
    std::lock_guard g(request_lock_);
    if (request_open_ && request_) request_->close();
    request_.reset();
    request_open_ = false;
}

// Returns the next line without its line end. An empty line gives false just like the end of the
// body, so it also stops the `while (ReadLine(line))` loops. Either CR or LF ends a line, which
// makes a CR LF pair a line end followed by an empty line.
bool CHttpKxSetngThread::ReadLine(std::u16string& line) {
    line.clear();
    if (!request_) return false;
    for (;;) {
        // The buffer is refilled only when used up, so a line can span two reads; what was
        // collected so far stays in `line`.
        if (rpos_ >= rbuf_.size()) {
            if (body_ended_) break;
            rbuf_.resize(4096);
            rpos_ = 0;
            size_t got = 0;
            if (!request_->read(rbuf_.data(), rbuf_.size(), got)) {
                // The buffer was enlarged for the read but holds no valid bytes after a failure,
                // so it is emptied before the exception leaves.
                rbuf_.clear();
                const http::HttpError& e = request_->error();
                throw kxc_InternetException{e.code, e.describe()};
            }
            // Cut down to what arrived, because the test above takes the buffer's size as the end
            // of the data.
            rbuf_.resize(got);
            // A read of zero bytes is the end of the body. Text collected before it is still
            // returned as a last line even without a line end, and `body_ended_` stops later calls
            // from reading again.
            if (got == 0) {
                body_ended_ = true;
                break;
            }
        }
        const char b = rbuf_[rpos_++];
        if (b == '\n' || b == '\r') break;
        // The line end is tested first, so a line of exactly the maximum length passes and one
        // byte more is refused. The limit keeps a reply without line ends from filling memory.
        if (line.size() >= kxc_kMaxLineBytes)
            throw kxc_InternetException{http::kHttpErrorInvalidServerResponse, "a reply line is too long"};
        // Each byte becomes one character without decoding; the item readers decode later. The
        // cast to unsigned keeps byte 0xE3 as 0x00E3, where a signed char would give 0xFFE3.
        line.push_back(char16_t(static_cast<unsigned char>(b)));
    }
    log_trace("CHttpKxSetngThread <- %s\n", narrow(line).c_str());
    return !line.empty();
}

// ---- the request cycle ------------------------------------------------------------

int32_t CHttpKxSetngThread::RunCycle(const OpTexts& t, std::u16string_view items,
                                     const std::function<void()>& read, std::string* failure) {
    {
        // Held only for this check, since `OpenRequest` takes the same lock. Returning here also
        // skips `CloseRequest`, so a request that is already open is left alone.
        std::lock_guard g(request_lock_);
        if (!connection_ || request_open_) {
            if (t.no_connection != nullptr) log_info("%s", t.no_connection);
            return 0;
        }
    }
    int32_t result = 0;
    try {
        KXC_CameraServerInfo& server = *info_->server;
        std::u16string model;
        int32_t state = 0;
        {
            // The model and state are copied out, so the server's lock is not held during the
            // network exchange.
            std::scoped_lock lock(server.lock);
            model = server.server_model;
            state = server.connection_state;
        }
        const std::u16string url =
            KXC_MakeSettingUrl(admin_path_, KXC_SettingLanguageWord(model, language_, state), items);
        std::u16string message;
        if (!OpenRequest(url))
            fail(t.open_failure != nullptr ? t.open_failure : "Http connection aborted or internal ERROR\n");
        // A send failure ends the cycle here only when the operation has a text for it; otherwise
        // the status read below decides.
        if (!SendRequest() && t.send_failure != nullptr) fail(t.send_failure);
        if (!ReadSettingStatus(message)) {
            if (t.status_suffix != nullptr) message += kxc_text::ascii(t.status_suffix);
            fail(message);
        }
        // The reader runs only after a good status. It may throw through `fail` or from
        // `ReadLine`, and both end in the handlers below with the result 0.
        read();
        result = 1;
    } catch (const kxc_UserException& e) {
        // The caller gets the whole message; only the logged copy may be cut.
        if (failure != nullptr) *failure = e.message;
        const std::string m = logged(e.message, t.cut_message);
        if (t.mux_lines)
            log_info(t.user_failed, int(info_->server->multiplexed), m.c_str());
        else if (t.detail_level)
            log_detail(t.user_failed, m.c_str());
        else
            log_info(t.user_failed, m.c_str());
    } catch (const kxc_InternetException& e) {
        log_trace("CHttpKxSetngThread: %s\n", e.text.c_str());
        if (t.mux_lines)
            log_info(t.other_failed, int(info_->server->multiplexed));
        else if (t.detail_level)
            log_detail("%s", t.other_failed);
        else
            log_info("%s", t.other_failed);
    }
    // Reached after success and after both handled exceptions, so the next operation finds no
    // request open.
    CloseRequest();
    return result;
}

// ---- operations ----------------------------------------------------------------------

int32_t CHttpKxSetngThread::GetServerName() {
    static const OpTexts t{nullptr, "CHttpKxSetngThread(Excep): GetServerName() failed : %s\n",
                           "CHttpKxSetngThread(Excep): GetServerName() failed\n"};
    // Reads lines until the first one that holds the item, stores its value and stops. A reply
    // without that item counts as a failure.
    return RunCycle(t, u"el=bd00", [&] {
        std::u16string line;
        while (ReadLine(line)) {
            std::u16string_view rest;
            // The item is matched without case, and the next character must be "=", which rules
            // out an indexed form.
            if (!KXC_SettingItem(line, u"bd00", true, rest) || rest.empty() || rest[0] != u'=') continue;
            const std::u16string name = KXC_DecodeFormText(rest.substr(1));
            std::scoped_lock lock(info_->server->lock);
            info_->server->display_name = name;
            return;
        }
        fail("ReadServerName(): Server name not read");
    });
}

int32_t CHttpKxSetngThread::GetCameraNames() {
    static const OpTexts t{"CHttpKxSetngThread(): GetCameraNames() no connection\n",
                           "CHttpKxSetngThread(Excep): GetCameraNames() failed : %s\n",
                           "CHttpKxSetngThread(Excep): GetCameraNames() failed\n",
                           "CHttpKxSetngThread::GetCameraNames() OpenRequest failed",
                           "CHttpKxSetngThread::GetCameraNames() Send Request failed"};
    // One request brings both names of the cameras: db01 lines fill `name1` and db02 lines
    // `name2`. Unlike the input and output readers, this one succeeds even if the reply has no
    // names.
    return RunCycle(t, u"el=db01,db02", [&] {
        KXC_CameraServerInfo& server = *info_->server;
        std::u16string line;
        while (ReadLine(line)) {
            std::u16string_view rest;
            const bool first = indexed_item(line, u"db01", false, rest);
            if (!first && !indexed_item(line, u"db02", false, rest)) continue;
            std::u16string value;
            // The decoder is given the text from the index on, such as "2=...", and returns the
            // index while it fills `value`.
            const int32_t k = KXC_UrlDecodeEucJp(rest, value);
            // The record has four cameras, so an index outside 0 to 3 is skipped and the remaining
            // lines are still read.
            if (k < 0 || k > 3) continue;
            std::scoped_lock lock(server.lock);
            (first ? server.cameras[size_t(k)].name1 : server.cameras[size_t(k)].name2) = value;
        }
        std::u16string name;
        {
            std::scoped_lock lock(server.lock);
            name = server.cameras[0].name1;
        }
        log_detail("CHttpKxSetngThread::GetCameraNames() read name [1] %s\n", narrow(name).c_str());
    });
}

int32_t CHttpKxSetngThread::GetMultiplexSetting() {
    KXC_CameraServerInfo& server = *info_->server;
    {
        // `RunCycle` makes the same check, but its `no_connection` text can't carry values, so the
        // line with the current state is logged here.
        std::lock_guard g(request_lock_);
        if (!connection_ || request_open_) {
            log_detail(
                "CHttpKxSetngThread::GetMultiplexSetting() has been aborted because m_pHttpConnection = %d, "
                "m_pHttpFile = %d, so mux mode = %d\n",
                connection_ ? 1 : 0, request_open_ ? 1 : 0, int(server.multiplexed));
            return 0;
        }
    }
    static const OpTexts t{
        nullptr,
        "CHttpKxSetngThread(UserException)::GetMultiplexSetting() has failed, mux mode = %d %s\n",
        "CHttpKxSetngThread(Exception)::GetMultiplexSetting() has failed, mux mode = %d\n",
        "CHttpKxSetngThread::GetMultiplexSetting(): OpenRequest failed.",
        "CHttpKxSetngThread::GetMultiplexSetting(): SendRequest failed.",
        false,
        false,
        " - Status is not ok",
        true};
    return RunCycle(t, u"el=da03", [&] {
        {
            std::scoped_lock lock(server.lock);
            // Cleared only once the reply's status is good: a request that fails earlier keeps the
            // old mode, while a good reply without the item leaves 0.
            server.multiplexed = 0;
        }
        std::u16string line;
        while (ReadLine(line)) {
            // Nine characters is the length of "Valda03=1", so whatever follows the digit is
            // ignored.
            const std::u16string_view head = std::u16string_view(line).substr(0, 9);
            const bool one = kxc_text::iequals(head, u"Valda03=1");
            if (!one && !kxc_text::iequals(head, u"Valda03=0")) continue;
            {
                std::scoped_lock lock(server.lock);
                server.multiplexed = one ? 1 : 0;
            }
            log_detail("CHttpKxSetngThread::GetMultiplexSetting() has read mux mode = %d\n", one ? 1 : 0);
            return;
        }
        fail("CHttpKxSetngThread::GetMultiplexSetting(): Multiplex mode not read");
    });
}

namespace {

// "Val<item>-<k>=" with k one digit below `count`, the item without case.
bool name_line(std::u16string_view line, std::u16string_view item, int32_t count, std::u16string_view& rest,
               int32_t& k) {
    // `rest` keeps the index, as in "1=abc". Form-text callers therefore take `substr(2)`, while
    // the URL decoders are given it whole.
    if (!indexed_item(line, item, true, rest) || rest.size() < 2 || rest[1] != u'=') return false;
    // A character that isn't a digit falls outside the range: "A" gives 17 and "/" gives -1. No
    // separate digit test is needed for the small counts used here.
    k = rest[0] - u'0';
    return k >= 0 && k < count;
}

}  // namespace

int32_t CHttpKxSetngThread::GetSensorInputNames() {
    static const OpTexts t{"CHttpKxSetngThread(Excep): GetSensorInputNames() no connection\n",
                           "CHttpKxSetngThread(Excep): GetSensorInputNames() failed : %s\n",
                           "CHttpKxSetngThread(Excep): GetSensorInputNames() failed \n",
                           nullptr,
                           nullptr,
                           true};
    // One line with either name is enough for success. fa06 values are decoded as form text and
    // fa07 values as EUC-JP.
    return RunCycle(t, u"el=fa06,fa07", [&] {
        KXC_CameraServerInfo& server = *info_->server;
        bool read = false;
        std::u16string line;
        while (ReadLine(line)) {
            std::u16string_view rest;
            int32_t k = 0;
            if (name_line(line, u"fa06", 2, rest, k)) {
                const std::u16string value = KXC_DecodeFormText(rest.substr(2));
                std::scoped_lock lock(server.lock);
                server.input_names1[size_t(k)] = value;
                read = true;
            } else if (name_line(line, u"fa07", 2, rest, k)) {
                // The decoder's own index is ignored, because `name_line` has already checked `k`
                // against the two inputs.
                std::u16string value;
                (void)KXC_UrlDecodeEucJp(rest, value);
                std::scoped_lock lock(server.lock);
                server.input_names2[size_t(k)] = value;
                read = true;
            }
        }
        // A reply with a good status but no usable line is a failure, and `RunStartSequence` then
        // leaves the settings marked as unread.
        if (!read) fail("GetSensorInputNames(): Server name not read");
    });
}

int32_t CHttpKxSetngThread::GetExternalOutputNames() {
    static const OpTexts t{"CHttpKxSetngThread(): GetExternalOutputNames() no connection\n",
                           "CHttpKxSetngThread(Excep): GetExternalOutputNames() failed : %s\n",
                           "CHttpKxSetngThread(Excep): GetExternalOutputNames()failed \n",
                           nullptr,
                           nullptr,
                           true};
    return RunCycle(t, u"el=fa08,fa09", [&] {
        KXC_CameraServerInfo& server = *info_->server;
        // Worked out once, before the loop. `CameraType15` takes the server's lock itself, so it
        // must not be called where that lock is held.
        const bool utf8 = CameraType15();
        bool read = false;
        std::u16string line;
        while (ReadLine(line)) {
            std::u16string_view rest;
            int32_t k = 0;
            if (name_line(line, u"fa08", 3, rest, k)) {
                const std::u16string value = KXC_DecodeFormText(rest.substr(2));
                std::scoped_lock lock(server.lock);
                server.output_names1[size_t(k)] = value;
                read = true;
            } else if (name_line(line, u"fa09", 3, rest, k)) {
                // fa09 names come in UTF-8 from the camera type tested above and in EUC-JP from
                // others; fa08 names are form text in both cases.
                std::u16string value;
                (void)(utf8 ? KXC_UrlDecodeUtf8(rest, value) : KXC_UrlDecodeEucJp(rest, value));
                std::scoped_lock lock(server.lock);
                server.output_names2[size_t(k)] = value;
                read = true;
            }
        }
        if (!read) fail("GetExternalOutputNames(): Server name not read");
    });
}

int32_t CHttpKxSetngThread::GetCameraInfo(bool reset) {
    static const OpTexts t{nullptr,
                           "CHttpKxSetngThread(Excep): GetCameraInfo() failed : %s\n",
                           "CHttpKxSetngThread(Excep): GetCameraInfo() failed\n",
                           nullptr,
                           nullptr,
                           true};
    // 1033 is US English; with it the second names, db02, are not requested and stay as they are
    // in the record.
    const std::u16string_view items = language_ == 1033
                                          ? u"el=db00,db01,db16,db20,db21,db22,db23,db24,db25,db26"
                                          : u"el=db00,db01,db02,db16,db20,db21,db22,db23,db24,db25,db26";
    return RunCycle(t, items, [&] {
        KXC_CameraServerInfo& server = *info_->server;
        bool r6 = false;
        {
            std::scoped_lock lock(server.lock);
            // Decides how db02 is decoded below: UTF-8 for this model in a live state, EUC-JP
            // otherwise.
            r6 = KXC_SettingStateLive(server.connection_state) &&
                 kxc_text::iequals(kxc_text::first_word(server.server_model), u"KX-R6");
            // Done only after a good status, so a failed request doesn't wipe the camera details
            // already held.
            if (reset) KXC_ResetCameraInfos(server.cameras);
        }
        // db21 .. db26: where each limit goes and its bit in the restricted-limits mask.
        struct Limit {
            const char16_t* item;
            int32_t KXC_CameraInfo::*view;
            int32_t KXC_Range6::*range;
            uint16_t bit;
        };
        // Each row sets exactly one of `view` and `range`, and the code below picks the target by
        // which one is not null. A new row must keep to that.
        static constexpr Limit kLimits[] = {
            {u"db21", &KXC_CameraInfo::view_up, nullptr, KXC_LIMIT_UP},
            {u"db22", &KXC_CameraInfo::view_down, nullptr, KXC_LIMIT_DOWN},
            {u"db23", &KXC_CameraInfo::view_left, nullptr, KXC_LIMIT_LEFT},
            {u"db24", &KXC_CameraInfo::view_right, nullptr, KXC_LIMIT_RIGHT},
            {u"db25", nullptr, &KXC_Range6::zoom_tele, KXC_LIMIT_ZOOM_TELE},
            {u"db26", nullptr, &KXC_Range6::zoom_wide, KXC_LIMIT_ZOOM_WIDE},
        };
        std::u16string line;
        while (ReadLine(line)) {
            std::u16string_view rest, value;
            std::u16string text;
            if (indexed_item(line, u"db01", false, rest) || indexed_item(line, u"db02", false, rest)) {
                // Tells which of the two items matched, since `rest` no longer holds the item's
                // name.
                const bool second = line.starts_with(u"Valdb02");
                const int32_t k =
                    second && r6 ? KXC_UrlDecodeUtf8(rest, text) : KXC_UrlDecodeEucJp(rest, text);
                // The second parse looks for the "=" and a value after it, so "2=" with nothing
                // behind it leaves the stored name as it was.
                if (k < 0 || k > 3 || index_and_value(rest, value) < 0 || value.empty()) continue;
                std::scoped_lock lock(server.lock);
                (second ? server.cameras[size_t(k)].name2 : server.cameras[size_t(k)].name1) = text;
                continue;
            }
            for (const char16_t* item : {u"db00", u"db16", u"db20"}) {
                if (!indexed_item(line, item, false, rest)) continue;
                const int32_t k = index_and_value(rest, value);
                // Ends the item loop only. The line then passes through the limit table, where no
                // item matches it.
                if (k < 0 || k > 3 || value.empty()) break;
                KXC_CameraInfo& c = server.cameras[size_t(k)];
                std::scoped_lock lock(server.lock);
                // Tells the items apart by their digits: db00 has 0 in both places, db16 has 1 in
                // the first, and db20 falls through to the last branch.
                if (item[3] == u'0' && item[2] == u'0') {
                    // Camera ids start at 1, so index 0 becomes camera 1. The id is set even when
                    // the value says the camera is absent; `present` tells the two apart.
                    c.camera_id = k + 1;
                    c.present = kxc_text::atoi(value) == 1 ? 1 : 0;
                } else if (item[2] == u'1') {
                    // The value arrives as hundredths and is stored in whole units, with the
                    // fraction dropped: 250 becomes 2.
                    c.default_focus = KXC_SettingHundredths(value, false) / 100;
                } else {
                    c.restricted = kxc_text::atoi(value) == 1 ? 1 : 0;
                }
                break;
            }
            for (const Limit& l : kLimits) {
                if (!indexed_item(line, l.item, false, rest)) continue;
                const int32_t k = index_and_value(rest, value);
                if (k < 0 || k > 3 || value.empty()) break;
                // The flag is true for the four view limits and false for the two zoom limits.
                const int32_t hundredths = KXC_SettingHundredths(value, l.view != nullptr);
                KXC_CameraInfo& c = server.cameras[size_t(k)];
                std::scoped_lock lock(server.lock);
                if (l.view != nullptr)
                    c.*l.view = hundredths;
                else
                    c.limits.*l.range = hundredths;
                // Bits are only added here. With `reset` false, those set by an earlier read
                // therefore stay, even if this reply lacks the item.
                c.restricted_mask = uint16_t(c.restricted_mask | l.bit);
                break;
            }
        }
    });
}

int32_t CHttpKxSetngThread::GetV37Info() {
    static const OpTexts t{"CHttpKxSetngThread(): GetV37Info() no connection\n",
                           "CHttpKxSetngThread(Excep): GetV37Info() failed : %s\n",
                           "CHttpKxSetngThread(Excep): GetV37Info() failed\n",
                           "CHttpKxSetngThread::GetV37Info() OpenRequest failed",
                           "CHttpKxSetngThread::GetV37Info() Send Request failed"};
    // Gets camera, input and output names with one request where the older sequence needs several.
    // The reader expects the camera names to come first: a db01 or db02 line after the first line
    // of another item is ignored.
    return RunCycle(t, u"el=db01,db02,fa06,fa07,fa08,fa09", [&] {
        KXC_CameraServerInfo& server = *info_->server;
        const bool utf8 = CameraType15();
        auto decode = [&](std::u16string_view rest, std::u16string& value) {
            return utf8 ? KXC_UrlDecodeUtf8(rest, value) : KXC_UrlDecodeEucJp(rest, value);
        };
        // Phase 1: the camera names, up to the first value line of another item.
        std::u16string line;
        bool more = false;
        while ((more = ReadLine(line))) {
            if (!line.starts_with(u"Val")) continue;
            std::u16string_view rest;
            const bool first = indexed_item(line, u"db01", false, rest);
            // Leaves the loop with `line` still holding the other item, so that the second phase
            // can use it.
            if (!first && !indexed_item(line, u"db02", false, rest)) break;
            std::u16string value;
            const int32_t k = decode(rest, value);
            if (k < 0 || k > 3) continue;
            std::scoped_lock lock(server.lock);
            (first ? server.cameras[size_t(k)].name1 : server.cameras[size_t(k)].name2) = value;
        }
        // Phase 2: input and output names, from the line that ended phase 1.
        bool stored = false;
        // Starts on the line already read and fetches the next one only after the body, so the
        // line that ended the first phase isn't lost. If the reply has ended, `more` is false and
        // the loop doesn't run.
        for (; more; more = ReadLine(line)) {
            std::u16string_view rest;
            int32_t k = 0;
            std::u16string value;
            // Its scope is the loop body, so it is released before the next `ReadLine` and never
            // held during a network read.
            std::scoped_lock lock(server.lock);
            if (name_line(line, u"fa06", 2, rest, k)) {
                server.input_names1[size_t(k)] = KXC_DecodeFormText(rest.substr(2));
            } else if (name_line(line, u"fa07", 2, rest, k)) {
                (void)decode(rest, value);
                server.input_names2[size_t(k)] = value;
            } else if (name_line(line, u"fa08", 3, rest, k)) {
                server.output_names1[size_t(k)] = KXC_DecodeFormText(rest.substr(2));
            } else if (name_line(line, u"fa09", 3, rest, k)) {
                (void)decode(rest, value);
                server.output_names2[size_t(k)] = value;
            } else {
                continue;
            }
            // Set only by input or output names. A reply with camera names alone keeps those names
            // but still fails below.
            stored = true;
        }
        if (!stored) fail("CHttpKxSetngThread::GetV37Info() Server name not read");
    });
}

// ---- camera-side motion detection --------------------------------------------------

int32_t CHttpKxSetngThread::GetCdInfo() {
    static const OpTexts t{"CHttpKxSetngThread(): GetCdInfo() no connection\n",
                           "CHttpKxSetngThread(Excep): GetCdInfo() : %s\n",
                           "CHttpKxSetngThread(Excep): GetCdInfo()\n",
                           nullptr,
                           nullptr,
                           true,
                           true};
    // Reset before the request, so after a failed read the block holds the reset values and not
    // those of an earlier read.
    KXC_ResetCdParam(cd_param_);
    return RunCycle(t, KXC_CdInfoItems(), [&] {
        std::u16string line;
        while (ReadLine(line)) KXC_ReadCdLine(line, cd_param_);
    });
}

// The path shared by the three write operations: it marks the write as running, sends the items
// and records the outcome in `write_status_`. The result is 1 or 0 as for the reads.
int32_t CHttpKxSetngThread::RunWrite(const OpTexts& t, std::u16string_view items) {
    {
        // Checked before the status changes, so a write that can't start leaves the outcome of the
        // previous one in place.
        std::lock_guard g(request_lock_);
        if (!connection_ || request_open_) {
            if (t.no_connection != nullptr) log_info("%s", t.no_connection);
            return 0;
        }
    }
    write_status_.store(KXC_kCdWriting);
    std::string failure;
    // The reader is empty because a write's answer lies entirely in its status.
    const int32_t result = RunCycle(
        t, items, [] {}, &failure);
    // `fail` narrowed the message to UTF-8, so it is widened again before `KXC_CdWriteStatus`
    // turns it into a status value.
    if (result == 1)
        write_status_.store(KXC_kCdWritten);
    else if (!failure.empty())
        write_status_.store(KXC_CdWriteStatus(false, platform::text::utf8_to_utf16(failure)));
    return result;
}

int32_t CHttpKxSetngThread::SetCdParam(const KXC_CdParam& block) {
    static const OpTexts t{nullptr, "CHttpKxSetngThread(Excep): SetCdParam() : %s\n",
                           "CHttpKxSetngThread(Excep): SetCdParam()\n"};
    return RunWrite(t, KXC_CdParamItems(block));
}

int32_t CHttpKxSetngThread::PutCdAction(const KXC_CdParam& block) {
    static const OpTexts t{"CHttpKxSetngThread(): PutCdAction() no connection\n",
                           "CHttpKxSetngThread(Excep): PutCdAction() : %s\n",
                           "CHttpKxSetngThread(Excep): PutCdAction()\n"};
    return RunWrite(t, KXC_CdActionItems(block));
}

int32_t CHttpKxSetngThread::WriteCdParam() {
    static const OpTexts t{"CHttpKxSetngThread(): WriteCdParam() no connection\n",
                           "CHttpKxSetngThread(Excep): WriteCdParam() : %s\n",
                           "CHttpKxSetngThread(Excep): WriteCdParam()\n"};
    // Takes no block, since the items are fixed, but reports through `write_status_` like the
    // other two writes.
    return RunWrite(t, u"pt=4");
}

int32_t CHttpKxSetngThread::CloseSession() {
    static const OpTexts t{"CHttpKxSetngThread(): CloseSession() no connection\n",
                           "CHttpKxSetngThread(Excep): CloseSession() : %s\n",
                           "CHttpKxSetngThread(Excep): CloseSession()\n"};
    // Uses `RunCycle` directly, so closing the session doesn't disturb `write_status_`.
    return RunCycle(t, u"pt=5", [] {});
}

// ---- the thread ------------------------------------------------------------------------

bool CHttpKxSetngThread::CameraType15() const {
    std::scoped_lock lock(info_->server->lock);
    return KXC_CameraTypeFromModel(info_->server->server_model) == KXC_CameraType::Protocol2008;
}

// Makes the session and the connection that later requests open on. It returns false only for an
// unusable port, in which case nothing has been made.
bool CHttpKxSetngThread::StartChannel() {
    KXC_CameraServerInfo& server = *info_->server;
    std::u16string host, user, password;
    int32_t port = 0;
    {
        std::scoped_lock lock(server.lock);
        // The address is preferred, and the host name is used only when no address is known.
        host = server.address.empty() ? server.host : server.address;
        port = server.port;
        user = server.user.substr(0, kxc_kSetngCredentialMax);
        password = server.password.substr(0, kxc_kSetngCredentialMax);
    }
    // Must come before the cast to 16 bits below, where 65616 would turn into port 80.
    if (port <= 0 || port > 65535) return false;
    http::SessionOptions options;  // no agent, direct access
    options.timeouts.connect = std::chrono::milliseconds(kxc_kSetngTimeoutMs);
    options.timeouts.send = std::chrono::milliseconds(kxc_kSetngTimeoutMs);
    options.timeouts.receive = std::chrono::milliseconds(kxc_kSetngTimeoutMs);
    session_ = std::make_unique<http::Session>(options);
    std::shared_ptr<http::Connection> connection =
        session_->connect(narrow(host), uint16_t(port), narrow(user), narrow(password), true);
    // Only the hand-over is locked. The connection is made outside the lock, so a kill request
    // never has to wait for it.
    std::lock_guard g(request_lock_);
    connection_ = std::move(connection);
    return true;
}

// Fills in names for the two inputs of servers that are not asked for any. With the fallback text
// "Input %d", input 2 becomes "Input 2".
void CHttpKxSetngThread::DefaultInputNames() {
    KXC_CameraServerInfo& server = *info_->server;
    auto format = [](uint32_t id, int32_t n, bool number_if_wide) {
        std::u16string text = platform::ui::ui_services().load_string(id);
        if (text.empty()) text = u"Input %d";
        const std::u16string digits = ascii(std::to_string(n));
        // For the second names, a text that begins with a character outside ASCII is replaced by
        // the bare number.
        if (number_if_wide && text[0] >= 128) return digits;
        // The number is put in by search and replace, not by a format call, so a loaded text
        // without %d is used unchanged.
        const size_t at = text.find(u"%d");
        if (at != std::u16string::npos) text.replace(at, 2, digits);
        return text;
    };
    std::scoped_lock lock(server.lock);
    for (int32_t n = 1; n <= 2; ++n) {
        server.input_names1[size_t(n - 1)] = format(kxc_kIdsInputName, n, false);
        server.input_names2[size_t(n - 1)] = format(kxc_kIdsInputNameJa, n, true);
    }
}

// Reads the settings that suit the server's model class and returns whether they count as read.
// `MainLoop` has set `settings_read` to 0 before, so a branch that stores nothing means failure.
bool CHttpKxSetngThread::RunStartSequence() {
    KXC_CameraServerInfo& server = *info_->server;
    KXC_SettingModel model;
    {
        std::scoped_lock lock(server.lock);
        model = KXC_SettingModelClass(server.server_model, server.connection_state);
    }
    switch (model) {
        case KXC_SettingModel::Newer:
            // This class gets all its names from one request, so that single result decides.
            info_->settings_read.store(GetV37Info() == 1 ? 1 : 0);
            break;
        case KXC_SettingModel::Sony:
            // For this class and the next no settings request is sent: the settings count as read
            // at once, and this flag makes `CommandLoop` acknowledge commands without running
            // them.
            sony_or_axis_ = true;
            info_->settings_read.store(1);
            DefaultInputNames();
            break;
        case KXC_SettingModel::Axis: {
            sony_or_axis_ = true;
            info_->settings_read.store(1);
            {
                std::scoped_lock lock(server.lock);
                server.multiplexed = 1;
            }
            DefaultInputNames();
            // Taken only after `DefaultInputNames` has returned, because that method takes the
            // same lock.
            std::scoped_lock lock(server.lock);
            server.output_count = 1;
            break;
        }
        case KXC_SettingModel::Older:
            (void)GetServerName();
            // Stops at the first failure, so the later requests aren't sent. The server name
            // before it and the mux mode after it are extras whose failure doesn't stop the start.
            if (GetSensorInputNames() == 1 && GetExternalOutputNames() == 1 && GetCameraNames() == 1) {
                (void)GetMultiplexSetting();
                info_->settings_read.store(1);
            }
            break;
    }
    return info_->settings_read.load() == 1;
}

void CHttpKxSetngThread::MainLoop() {
    // A session that already exists means the channel was set up before, so it isn't set up a
    // second time.
    if (info_ == nullptr || info_->server == nullptr || session_) {
        log_detail("CHttpKxSetngThread::MainLoop() - m_pThrdInfo or !m_pInetSession is null\n");
        // Every early way out of this method sets the idle event, so a poster isn't kept at busy
        // by a start that failed; its wait then ends on the thread's death.
        if (info_ != nullptr) info_->idle_event.set();
        return;
    }
    KXC_CameraServerInfo& server = *info_->server;
    std::u16string host;
    bool valid = false;
    {
        std::scoped_lock lock(server.lock);
        host = server.host;
        // The text fields must not be empty. A port of 0 passes here and is refused by
        // `StartChannel`.
        valid = !server.host.empty() && !server.user.empty() && !server.password.empty() &&
                !server.admin_path.empty() && server.port >= 0;
        // The thread keeps its own copy, which `RunCycle` can use without the server's lock.
        admin_path_ = server.admin_path;
    }
    log_detail("CHttpKxSetngThread::MainLoop() - start camera %s\n", narrow(host).c_str());
    bool started = false;
    if (!valid) {
        log_info(
            "CHttpKxSetngThread::MainLoop() - hostname, hostport, server version, admin username, password, "
            "or path are invalid.\n");
    } else {
        // Fixed for the life of the thread; it affects the language word in the URLs and the items
        // that `GetCameraInfo` asks for.
        language_ = uint16_t(platform::text::system_ui_language());
        info_->settings_read.store(0);
        // StartChannel refuses a port that is not one.
        if (StartChannel()) {
            KXC_ResetCdParam(cd_param_);
            cd_param_.area_count = 0;  // zero-filled until a read
            try {
                started = RunStartSequence();
            } catch (const std::exception&) {  // out of memory, say
                log_info("CHttpKxSetngThread::MainLoop() failed : CException\n");
                info_->idle_event.set();
                log_detail("CHttpKxSetngThread::MainLoop() - end camera %s\n", narrow(host).c_str());
                return;
            }
            if (!started)
                log_info(
                    "CHttpKxSetngThread::MainLoop() - failed to read camera and /or sensor info; retrying "
                    "connection...\n");
        }
    }
    if (!started) {
        log_info("CHttpKxSetngThread::MainLoop() failed : CUserException, Error Code = %lu\n",
                 static_cast<unsigned long>(errno));
        info_->idle_event.set();
        log_detail("CHttpKxSetngThread::MainLoop() - end camera %s\n", narrow(host).c_str());
        return;
    }
    // Set only once the start sequence is over, so a command claimed on this signal can't overlap
    // the opening requests.
    info_->idle_event.set();
    CommandLoop();
}

// Runs posted commands one at a time until the thread is told to quit. Each round ends by setting
// the idle event, which is what releases the waiting `PostCommand`.
void CHttpKxSetngThread::CommandLoop() {
    for (;;) {
        // Anything other than the posted event ends the loop, which covers a kill and a failed
        // wait.
        if (WaitForKillOr(&info_->posted_event, NVR_INFINITE) != NVR_THREAD_OTHER_EVENT) {
            log_detail("CHttpKxSetngThread::MainLoop() - told to quit\n");
            return;
        }
        if (sony_or_axis_) {
            info_->idle_event.set();
            continue;
        }
        const int32_t command = info_->command;
        log_detail("CHttpKxSetngThread::MainLoop() - doing cmd = %d\n", int(command));
        KXC_CdParam block{};
        // Only these two commands carry a block. It is copied before the command runs, so the
        // command works on its own copy.
        if (command == KXC_SETNG_SET_CD_PARAM || command == KXC_SETNG_PUT_CD_ACTION) block = info_->params;
        bool open = false;
        {
            std::lock_guard g(request_lock_);
            open = request_open_;
        }
        // With a request still open the command is skipped, and `last_result_` keeps the value of
        // the command before it.
        if (!open) last_result_.store(RunCommand(command, block));
        // Set after the result is stored, so a poster that wakes on it finds the result of its own
        // command.
        info_->idle_event.set();
    }
}

int32_t CHttpKxSetngThread::RunCommand(int32_t command, const KXC_CdParam& block) {
    switch (command) {
        case KXC_SETNG_CAMERA_INFO_RESET:
            // Differs from the plain camera information command only in clearing the old details
            // first, once the camera has answered with a good status.
            return GetCameraInfo(true);
        case KXC_SETNG_SERVER_NAME:
            return GetServerName();
        case KXC_SETNG_INPUT_NAMES:
            return GetSensorInputNames();
        case KXC_SETNG_OUTPUT_NAMES:
            return GetExternalOutputNames();
        case KXC_SETNG_GET_CD_INFO:
            return GetCdInfo();
        case KXC_SETNG_SET_CD_PARAM:
            return SetCdParam(block);
        case KXC_SETNG_PUT_CD_ACTION:
            return PutCdAction(block);
        case KXC_SETNG_WRITE_CD_PARAM:
            return WriteCdParam();
        case KXC_SETNG_CLOSE_SESSION:
            return CloseSession();
        case KXC_SETNG_CAMERA_INFO:
            return GetCameraInfo(false);
        default:
            // An unknown command does nothing and counts as a success.
            return 1;
    }
}
