// The master storage server connection and login (see master_ss_connect.h).
#include "nvr/viewer/model/login/master_ss_connect.h"

#include <arpa/inet.h>
#include <strings.h>

#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_server_request.h"
#include "nvr/viewer/model/login/user_file.h"
#include "nvr/viewer/model/servers/http_server.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "platform/http/http.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"

using platform::text::utf16_to_utf8;
using platform::text::utf8_to_utf16;

namespace {

bool is_localhost(std::u16string_view host) { return strcasecmp(utf16_to_utf8(host).c_str(), "localhost") == 0; }

// The dotted IPv4 text of a host; nothing when it does not resolve.
std::optional<std::string> resolve_ipv4(std::u16string_view host) {
    const std::string text = is_localhost(host) ? std::string("127.0.0.1") : VSP_ResolveHost(host);
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return text;
}

nvr_ClientSettings* settings() { return GetClientSettings(); }

}  // namespace

// ---- list and texts -----------------------------------------------------------------

bool NVR_MasterServerEntry::FromSetting(std::u16string_view text, NVR_MasterServerEntry& out) {
    // The text is split from the right at its last two colons, so the name may hold colons itself:
    // "a:b:cam:80" gives name "a:b", host "cam" and port "80".
    const size_t last = text.rfind(u':');
    // A colon at position 0 has to stop here, since last - 1 would wrap around and make the next
    // rfind search the whole text.
    if (last == std::u16string_view::npos || last == 0) return false;
    const size_t middle = text.rfind(u':', last - 1);
    if (middle == std::u16string_view::npos) return false;
    // Nothing is written before both colons are found; NVR_LoadMasterServerList counts on that to
    // keep its default local entry.
    out.name.assign(text.substr(0, middle));
    out.host.assign(text.substr(middle + 1, last - middle - 1));
    out.port.assign(text.substr(last + 1));
    return true;
}

// Texts that do not parse are dropped. The last element is always the local server, even when the
// setting holds no list, and saving, the dialog's lines and the removal after an error rely on
// that position.
std::vector<NVR_MasterServerEntry> NVR_LoadMasterServerList(const nvr_ClientSettings& s) {
    std::vector<NVR_MasterServerEntry> list;
    for (const std::u16string& text : s.GetMasterStorageServerList()) {
        NVR_MasterServerEntry e;
        if (NVR_MasterServerEntry::FromSetting(text, e)) list.push_back(std::move(e));
    }
    NVR_MasterServerEntry local{u"", u"localhost", u"80"};
    (void)NVR_MasterServerEntry::FromSetting(s.MasterStorageServerLocal.Get(), local);
    list.push_back(std::move(local));
    return list;
}

void NVR_SaveMasterServerList(const std::vector<NVR_MasterServerEntry>& list, nvr_ClientSettings& s) {
    std::vector<std::u16string> texts;
    // Leaves out the local entry at the end, which is loaded from a setting of its own. Writing i
    // + 1 < size() also copes with an empty list, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < list.size(); ++i) texts.push_back(list[i].ToSetting());
    s.SetMasterStorageServerList(std::move(texts));
}

std::u16string NVR_LoginString(uint32_t id) {
    switch (id) {
        case IDS_USE_IP_ADDRESS: return u"Use IP address";
        case IDS_NOT_USE_STORAGE_SERVER: return u"Not use Storage Server";
        case IDS_INVALID_MASTER_HOST:
            return u"The master storage server host name is invalid. Please specify a valid host name or IP address.";
        case IDS_INVALID_MASTER_PORT:
            return u"The master storage server port is invalid. Please specify a value between 1 and 65535.";
        case IDS_CONNECT_FAILED: return u"Failed to connect to Master Storage Server\n'%s'";
        case IDS_CONNECT_CANCELLED: return u"Connection to Master Storage Server is cancelled\n'%s'";
        case IDS_CONNECT_VERSION_MISMATCH:
            return u"Failed to connect to Master Storage Server\n'%s'\nbecause of version mismatch";
        default: return {};
    }
}

std::u16string NVR_FormatLoginString(uint32_t id, std::u16string_view insert) {
    std::u16string text = platform::ui::ui_services().load_string(id);
    if (text.empty()) text = NVR_LoginString(id);
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, insert);
    return text;
}

// An empty port becomes 80 in the caller's string before the checks. Returns 0 when both parts are
// valid, otherwise the id of the message to show, with the host judged first.
uint32_t NVR_CheckHostAndPort(std::u16string_view host, std::u16string& port) {
    if (port.empty()) port = u"80";
    if (!nvr_IsValidHostName(host)) return IDS_INVALID_MASTER_HOST;
    if (!nvr_IsValidPort(port)) return IDS_INVALID_MASTER_PORT;
    return 0;
}

// ---- the ping -----------------------------------------------------------------------

NVR_PingResult NVR_Ping::Run(NVR_ConnectInfo& record, int timeout_ms) {
    // `reached` and `accepted` are separate answers: a 200 reply sets the first, and only the body
    // "pong" together with the expected version header sets the second. Callers ping again when a
    // server is reached but not accepted.
    NVR_PingResult result;
    const std::optional<std::string> address = resolve_ipv4(record.host);
    if (!address) {
        log_warn("NVR_SSVerifyThrd::MainLoop() cannot resolve %s\n", utf16_to_utf8(record.host).c_str());
        return result;
    }
    record.address = utf8_to_utf16(*address);
    const uint16_t port = VSP_PortNumber(record.port);
    if (port == 0) return result;
    platform::http::SessionOptions options;
    const std::chrono::milliseconds t(timeout_ms);
    options.timeouts = {t, t, t};
    platform::http::Session session(options);
    const auto connection = session.connect(*address, port);
    if (connection == nullptr) return result;
    std::unique_ptr<platform::http::Request> request =
        connection->open_request("GET", "/pelorin-nvr/nvr_ping.fcgi");
    {
        // The request is published under the lock so that Abort() on another thread can get at it.
        // An Abort() that came earlier has only set aborted_, and the test here ends the run
        // before anything is sent.
        std::lock_guard lock(lock_);
        if (aborted_) return result;
        request_ = request.get();
    }
    std::u16string block = GetRequestHeaderBlock();
    if (block.empty()) block = kNvrClientHeaderBlock;
    (void)request->add_headers(utf16_to_utf8(block), platform::http::HeaderMode::AddIfNew);
    if (request->send() && request->status() == 200) {
        result.reached = true;
        char body[4];
        size_t have = 0;
        // A read may deliver fewer bytes than asked for, so the loop goes on until four bytes are
        // there, the body ends (got is 0) or a read fails. The initial 1 only lets the loop start.
        for (size_t got = 1; have < sizeof body && got != 0;) {
            if (!request->read(body + have, sizeof body - have, got)) break;
            have += got;
        }
        if (std::string_view(body, have) == "pong") {
            const std::string head = request->raw_headers();
            for (size_t pos = 0; pos < head.size();) {
                size_t end = head.find("\r\n", pos);
                if (end == std::string::npos) end = head.size();
                const std::string_view line = std::string_view(head).substr(pos, end - pos);
                if (line.substr(0, sizeof kNvrServerVersionHeader - 1) == kNvrServerVersionHeader) {
                    const std::string_view version = line.substr(line.find(':') + 1);
                    result.accepted = platform::text::trim_blanks(version) == kNvrServerVersion;
                    break;
                }
                pos = end + 2;
            }
        }
    } else if (request->status() == 0) {
        log_warn("NVR_SSVerifyThrd::MainLoop() %s\n", request->error().describe().c_str());
    }
    std::lock_guard lock(lock_);
    // Withdrawn under the lock before `request` is destroyed, so Abort() does not call into a dead
    // object.
    request_ = nullptr;
    request->close();
    return result;
}

// The flag covers an abort before the request is published, the call on request_ one during the
// transfer. The flag stays set, so a later Run() on the same object ends before sending.
void NVR_Ping::Abort() {
    std::lock_guard lock(lock_);
    aborted_ = true;
    if (request_ != nullptr) request_->abort();
}

// ---- the verification thread ---------------------------------------------------------

NVR_SSVerifyThrd::NVR_SSVerifyThrd(NVR_ConnectInfo* record, std::unique_ptr<NVR_ConnectCallbackIF> callback,
                                   int timeout_ms)
    : record_(record), callback_(std::move(callback)), timeout_ms_(timeout_ms) {}

NVR_SSVerifyThrd::~NVR_SSVerifyThrd() { (void)Stop(); }

// The ping is broken off before the unlimited wait, because a thread held in a network call would
// otherwise end only on its timeout. MainLoop works on the caller's record through a plain
// pointer, so the record has to live until this returns; the destructor comes through here too.
bool NVR_SSVerifyThrd::Stop() {
    (void)SendKill();
    ping_.Abort();
    return WaitForDeath(NVR_INFINITE);
}

void NVR_SSVerifyThrd::MainLoop() {
    log_detail("NVR_SSVerifyThrd::MainLoop() started\n");
    const NVR_PingResult r = ping_.Run(*record_, timeout_ms_);
    // Stored before the callback runs, because the receiver of the posted result asks
    // VersionAccepted().
    accepted_.store(r.accepted);
    if (callback_) (void)callback_->Invoke(r.reached);
    log_detail("NVR_SSVerifyThrd::MainLoop() - ends\n");
}

// ---- the connect dialog's logic ------------------------------------------------------

NVR_InitialConnectCore::NVR_InitialConnectCore(const NVR_ConnectInfo& record,
                                               std::vector<NVR_MasterServerEntry>* list, nvr_ClientSettings* s)
    : list_(list), settings_(s) {
    record_.CopyFrom(record);
    list_mode_ = record_.host.empty();
}

NVR_InitialConnectCore::~NVR_InitialConnectCore() { StopThread(); }

// PreselectedLine and OnConnect count the last three lines from the end, so their order must not
// change on its own. With two saved servers and the local entry there are five lines: 0 and 1
// saved, 2 localhost, 3 typed address, 4 no server.
std::vector<std::u16string> NVR_InitialConnectCore::ListLines() const {
    std::vector<std::u16string> lines;
    if (list_ != nullptr)
        for (size_t i = 0; i + 1 < list_->size(); ++i) lines.push_back((*list_)[i].name + u":" + (*list_)[i].host);
    lines.push_back(u"localhost");
    lines.push_back(NVR_FormatLoginString(IDS_USE_IP_ADDRESS, {}));
    lines.push_back(NVR_FormatLoginString(IDS_NOT_USE_STORAGE_SERVER, {}));
    return lines;
}

int NVR_InitialConnectCore::PreselectedLine() const {
    const int count = int(ListLines().size());
    if (choice_index_ >= 0 && choice_index_ < count) return choice_index_;
    const std::u16string host = settings_ != nullptr ? settings_->Hostname.Get() : u"localhost";
    const std::u16string port = settings_ != nullptr ? settings_->Port.Get() : u"80";
    // An empty host stands for no server, as NVR_MasterSSConnect::Run stores it; a host and port
    // found in no list entry select the typed address.
    if (host == u"localhost") return count - 3;
    if (host.empty()) return count - 1;
    int found = count - 2;
    for (int i = 0; list_ != nullptr && i + 1 < int(list_->size()); ++i)
        if ((*list_)[size_t(i)].host == host && (*list_)[size_t(i)].port == port) found = i;
    return found;
}

void NVR_InitialConnectCore::FillList() {
    view_->SetLines(ListLines(), PreselectedLine());
    list_mode_ = true;
}

void NVR_InitialConnectCore::OnInitDialog() {
    attempts_ = 3;
    if (list_mode_) {
        FillList();
        view_->EnableChoice(true);
        return;
    }
    view_->SetLines({record_.host + u":" + record_.port}, 0);
    view_->StartTimer(kSplashMs);
    // Set before the verification starts, so that a result arriving during the splash is held
    // until OnTimer.
    timer_pending_ = true;
    StartVerification();
}

void NVR_InitialConnectCore::StartVerification() {
    cancelled_ = false;
    version_accepted_ = false;
    view_->EnableChoice(false);
    InitRequestHeaderBlock();
    // Each verification gets its own number, which the callback carries along, so OnVerifyResult
    // can tell its result from that of an older one.
    const int32_t serial = ++serial_;
    struct Callback final : NVR_ConnectCallbackIF {
        Callback(NVR_InitialConnectView* v, int32_t s) : view(v), serial(s) {}
        // Runs on the verification thread, so it only posts; the dialog's state changes in
        // OnVerifyResult.
        bool Invoke(bool reached) override { return view->PostVerifyResult(reached, serial); }
        NVR_InitialConnectView* view;
        int32_t serial;
    };
    thread_ = std::make_unique<NVR_SSVerifyThrd>(&record_, std::make_unique<Callback>(view_, serial),
                                                 ping_timeout_ms_);
    if (!thread_->StartThread("ss-verify")) {
        // A thread that did not start reports through the same message as a failed ping, which
        // leaves one path for errors.
        thread_.reset();
        (void)view_->PostVerifyResult(false, serial);
    }
}

void NVR_InitialConnectCore::StopThread() {
    if (!thread_) return;
    ++serial_;  // its result, when already posted, is stale now
    (void)thread_->Stop();
    thread_.reset();
}

void NVR_InitialConnectCore::OnConnect() {
    attempts_ = 3;
    choice_index_ = view_->SelectedLine();
    record_.name.clear();
    const int count = int(ListLines().size());
    if (choice_index_ < 0 || choice_index_ >= count) return;
    if (choice_index_ == count - 3) {
        choice_ = kLocal;
        record_.host = list_ != nullptr && !list_->empty() ? list_->back().host : u"localhost";
        record_.port = list_ != nullptr && !list_->empty() ? list_->back().port : u"80";
    } else if (choice_index_ == count - 2) {
        choice_ = kTyped;
        NVR_ConnectInfo typed;
        // The view edits a copy, so the record keeps its host and port when the user cancels.
        typed.CopyFrom(record_);
        if (!view_->AskHostAndPort(typed)) {
            StopThread();
            view_->EnableChoice(true);
            return;
        }
        record_.host = typed.host;
        record_.port = typed.port;
    } else if (choice_index_ == count - 1) {
        choice_ = kNoServer;
        record_.host.clear();
        record_.port.clear();
        view_->EndDialog(platform::ui::IDOK);
        return;
    } else {
        choice_ = kListed;
        const NVR_MasterServerEntry& e = (*list_)[size_t(choice_index_)];
        record_.name = e.name;
        record_.host = e.host;
        record_.port = e.port;
    }
    StartVerification();
}

void NVR_InitialConnectCore::OnVerifyResult(bool reached, int32_t serial) {
    if (serial != serial_.load()) return;
    if (thread_) {
        // Has to be read before the thread object goes. When OnTimer repeats a held result,
        // thread_ is already null and the value stored here still counts.
        version_accepted_ = thread_->VersionAccepted();
        (void)thread_->Stop();
        thread_.reset();
    }
    last_result_ = reached;
    // During the splash the result is only kept for OnTimer; after a cancel it has no further
    // effect.
    if (timer_pending_ || cancelled_) return;
    if (reached) {
        if (version_accepted_) {
            view_->EndDialog(platform::ui::IDOK);
            return;
        }
        // The counter runs 3, 0, 1, 2: the first mismatch turns 3 into 0, the next two give 1 and
        // 2, and the fourth ping with a mismatch reports the error. A server that was not reached
        // gets no retry.
        if (attempts_ != 2) {
            attempts_ = attempts_ == 3 ? 0 : attempts_ + 1;
            StartVerification();
            return;
        }
        ReportError(kVersionMismatch);
    } else {
        ReportError(kFailed);
    }
    BackToList();
}

void NVR_InitialConnectCore::BackToList() {
    // Leaving the splash clears the login taken over with the record, so that Login() asks for one
    // for whichever server is chosen next.
    if (!list_mode_) {
        record_.user.clear();
        record_.password.clear();
        FillList();
    }
    list_mode_ = true;
    view_->EnableChoice(true);
}

void NVR_InitialConnectCore::ReportError(int kind) {
    static constexpr uint32_t kIds[] = {IDS_CONNECT_FAILED, IDS_CONNECT_CANCELLED, IDS_CONNECT_VERSION_MISMATCH};
    const bool removable = choice_ == kListed;
    const std::u16string where =
        removable && !record_.name.empty() ? record_.name + u":" + record_.host : record_.host;
    const bool remove = view_->ShowConnectionError(NVR_FormatLoginString(kIds[kind], where), removable);
    // The bound choice_index_ + 1 < size() keeps the local entry at the end of the list from being
    // removed.
    if (!remove || !removable || list_ == nullptr || choice_index_ < 0 || choice_index_ + 1 >= int(list_->size()))
        return;
    list_->erase(list_->begin() + choice_index_);
    if (settings_ != nullptr) {
        NVR_SaveMasterServerList(*list_, *settings_);
        (void)settings_->Write(false);
    }
    view_->SetLines(ListLines(), choice_index_);
}

void NVR_InitialConnectCore::OnTimer() {
    view_->KillTimer();
    timer_pending_ = false;
    // A result that OnVerifyResult handled during the splash has already ended the thread, so it
    // is posted again under the current number. A thread still running posts its own, which is no
    // longer held back.
    if (!thread_ || thread_->WaitForDeath(0)) (void)view_->PostVerifyResult(last_result_, serial_.load());
}

void NVR_InitialConnectCore::OnCancel() {
    view_->EnableCancel(false);
    // With nothing under way the dialog closes; otherwise the button only breaks off the attempt
    // and goes back to the list.
    if (!thread_ && !timer_pending_) {
        view_->EndDialog(platform::ui::IDCANCEL);
        return;
    }
    if (timer_pending_) {
        view_->KillTimer();
        timer_pending_ = false;
    }
    StopThread();
    cancelled_ = true;
    ReportError(kCancelled);
    if (!list_mode_) {
        record_.user.clear();
        record_.password.clear();
        FillList();
    }
    view_->EnableChoice(true);
    view_->EnableCancel(true);
}

void NVR_InitialConnectCore::OnDestroy() {
    if (timer_pending_) {
        view_->KillTimer();
        timer_pending_ = false;
    }
    // The thread's callback holds a plain pointer to the view, so the thread has to end before the
    // view does.
    StopThread();
}

// ---- NVR_MasterSSConnect -------------------------------------------------------------

std::string NVR_MasterSSConnect::CachePath() const {
    return cache_path_.empty() ? GetViewerDataFolder() + "config.cui" : cache_path_;
}

std::u16string NVR_MasterSSConnect::ResolvedHost() {
    // Cleared first, so a failed lookup does not leave the address of an earlier host; the host
    // name is then returned as it is.
    record_->address.clear();
    if (const auto a = resolve_ipv4(record_->host)) record_->address = utf8_to_utf16(*a);
    return record_->address.empty() ? record_->host : record_->address;
}

bool NVR_MasterSSConnect::QuietConnect() {
    NVR_ConnectInfo probe;
    probe.CopyFrom(*record_);
    NVR_Ping ping;
    NVR_PingResult r;
    // Up to four pings, as in the dialog, repeated only while the server answers without being
    // accepted.
    for (int attempt = 0; attempt < 4 && (attempt == 0 || (r.reached && !r.accepted)); ++attempt)
        r = ping.Run(probe, ping_timeout_ms_);
    if (!r.accepted || !CheckUserCredentials(record_->user, record_->password)) return false;
    uses_ss_ = true;
    if (nvr_ClientSettings* s = settings()) {
        s->Hostname.Set(record_->host);
        s->Port.Set(record_->port);
        s->LoginUser.Set(record_->user);
        s->LoginPassword.Set(record_->password);
        (void)s->Write(false);
    }
    return true;
}

bool NVR_MasterSSConnect::Run() {
    if (record_ == nullptr || ui_ == nullptr) return false;
    if (no_splash_ && !record_->host.empty() && !record_->user.empty() && QuietConnect()) return true;
    // Lives outside the loop, so the line chosen last is selected again when the dialog returns
    // after a cancelled login.
    NVR_InitialConnectCore core(*record_, list_, settings());
    core.SetPingTimeout(ping_timeout_ms_);
    for (;;) {
        if (ui_->RunConnectDialog(core) != platform::ui::IDOK) return false;
        record_->CopyFrom(core.Record());
        uses_ss_ = core.GetChoice() != NVR_InitialConnectCore::kNoServer;
        if (nvr_ClientSettings* s = settings()) {
            s->Hostname.Set(uses_ss_ ? record_->host : u"");
            s->Port.Set(uses_ss_ ? record_->port : u"");
        }
        if (!uses_ss_) return true;
        if (!Login()) {
            // Here a failed Login() means the credentials prompt was cancelled; the dialog then
            // opens with the list instead of the splash.
            core.SetListMode(true);
            continue;
        }
        if (nvr_ClientSettings* s = settings()) (void)s->Write(false);
        return true;
    }
}

bool NVR_MasterSSConnect::Login() {
    if (record_ == nullptr || ui_ == nullptr) return false;
    // The layout shown belongs to the login that ends here.
    if (forget_shown_layout_) forget_shown_layout_();
    // A record with a user or a password is tried once without asking; each further round asks.
    bool ask = record_->user.empty() && record_->password.empty();
    for (;;) {
        if (ask) {
            if (!ui_->AskCredentials(last_user_, last_password_)) return false;
            record_->user = last_user_;
            record_->password = last_password_;
        }
        ask = true;
        if (CheckUserCredentials(record_->user, record_->password)) break;
    }
    if (nvr_ClientSettings* s = settings()) {
        s->LoginUser.Set(record_->user);
        s->LoginPassword.Set(record_->password);
    }
    return true;
}

// The credentials are tested by downloading the user's camera file with them, and the download's
// answer is the verdict. Whatever makes it fail therefore looks like a refused login to Login(),
// which asks again.
bool NVR_MasterSSConnect::CheckUserCredentials(std::u16string_view user, std::u16string_view password) {
    if (record_ == nullptr) return false;
    platform::ui::WaitCursor wait;
    const std::u16string host = ResolvedHost();
    return NVR_DownloadUserFile(CachePath(), NVR_USERFILE_CAMERAS, host, record_->port, user, password);
}

bool NVR_MasterSSConnect::CheckAdministrator() {
    if (!uses_ss_) return true;
    if (record_ == nullptr) return false;
    platform::ui::WaitCursor wait;
    const std::u16string host = ResolvedHost();
    const uint16_t port = VSP_PortNumber(record_->port);
    if (port == 0) return false;
    platform::http::SessionOptions options;
    const std::chrono::milliseconds t(NVR_Ping::kTimeoutMs);
    options.timeouts = {t, t, t};
    platform::http::Session session(options);
    const auto connection = session.connect(VSP_ResolveHost(host), port);
    if (connection == nullptr) return false;
    const auto request = connection->open_request("POST", "/pelorin-nvr/re_set.fcgi");
    int32_t status = 0;
    if (!SendStorageServerRequest(*request, nullptr, 0, record_->user, record_->password, status) || status != 200)
        return false;
    // An engine reached without the server's group rule answers a status reply.
    std::string body;
    char buf[4096];
    // The size is tested before each read, so the body can end above 65536: at most 65535 + 4096 =
    // 69631 bytes.
    for (size_t got = 1; got != 0 && body.size() < 65536;) {
        if (!request->read(buf, sizeof buf, got)) break;
        body.append(buf, got);
    }
    request->close();
    NvrDocumentPtr doc(nvrxml_load_memory(body.data(), body.size(), nullptr));
    // Status 200 alone is not a yes: a status document with the access-denied result still means
    // no.
    return !(doc && doc->type == NVR_DOC_STATUS && doc->action == NVR_RESULT_ERR_ACCESS_DENIED);
}
