/*
 * Builds settings requests for a camera as one HTTP query string, sends them and turns each
 * outcome into a small result code. Configuration and the request being built live in an engine
 * that copies of a CCamParam share, while the HTTP client and the last parsed reply belong to the
 * whole process, so separate engines use the same connection. A caller sets the server, opens the
 * client, starts a request, queues items to read or write and runs it. The getters then look
 * values up in the stored reply, which lasts until its errors have been read to the end.
 */
#include "tools/lib/camparam/cam_param.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/resources/string_table.h"
#include "platform/text/url.h"
#include "tools/lib/camparam/core_cam_param.h"

namespace {

// String 1 is the "lg" word of the user's language.
constexpr platform::resources::BuiltInString kStrings[] = {{1, "en"}};

std::string language_word() {
    platform::resources::StringTable table(kStrings, "CamParam");
    // The language file sits beside the library.
    Dl_info info{};
    // The function's own address tells dladdr which loaded object holds this code, so the folder
    // is that object's and not the working directory. If the lookup fails, the language file is
    // skipped.
    if (dladdr(reinterpret_cast<const void*>(&language_word), &info) != 0 && info.dli_fname != nullptr) {
        const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
        (void)table.load_language_file(folder, platform::resources::user_language());
    }
    return table.get(1);
}

// Cuts the text to fit: "camera" into 4 bytes gives "cam" and the terminator. Size 0 has to return
// early, or out_size - 1 would wrap round to a huge count.
void copy_out(const std::string& value, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    const size_t n = std::min(value.size(), out_size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
}

bool fits(const char* text, size_t room) {
    return text == nullptr || std::strlen(text) <= room;
}

// Null keeps the present value, while "" clears the field. This is why fits() accepts null.
void assign(std::string& field, const char* text) {
    if (text != nullptr) field = text;
}

}  // namespace

CamParamProcess& camparam_process() {
    static CamParamProcess process;
    return process;
}

// The resets act on process-wide state, so constructing a second engine also drops the client and
// reply the first one was using. Copying a CCamParam has no such effect, because no engine is
// constructed.
CCoreCamParam::CCoreCamParam() {
    flags.fill(-1);
    lang = language_word();
    // A new engine starts without a client or a reply of an earlier one.
    camparam_process().client.reset();
    camparam_process().reply.reset();
}

// Runs when the last CCamParam sharing the engine is gone, so destroying one of several copies
// leaves the connection up.
CCoreCamParam::~CCoreCamParam() {
    CamParamProcess& p = camparam_process();
    p.reply.reset();
    if (p.client) {
        p.client->Disconnect();
        p.client.reset();
    }
}

CCamParam::ProxyAuthPrompt::~ProxyAuthPrompt() = default;

CCamParam::CCamParam() : m_core(std::make_shared<CCoreCamParam>()) {}

// A copy shares the engine but not the name/value list: each object owns
// and frees its own nodes.
CCamParam::CCamParam(const CCamParam& other) : m_core(other.m_core) {}

// The object keeps its own name/value list. If it held the last reference to its old engine, that
// engine's destructor runs here and closes the process-wide client, so HttpOpen belongs after the
// assignment.
CCamParam& CCamParam::operator=(const CCamParam& other) {
    m_core = other.m_core;
    return *this;
}

CCamParam::~CCamParam() {
    DeleteParamList(m_head);
}

// A null, empty or overlong word is ignored without notice. A new word reaches the query at the
// next InitRequest.
void CCamParam::SetLang(const char* lang) {
    if (lang == nullptr || *lang == '\0' || !fits(lang, kLangRoom)) return;
    m_core->lang = lang;
}

bool CCamParam::SetServerInfo(const char* host, const char* user, const char* password, uint16_t port, int use_proxy,
                              const char* proxy_host, uint16_t proxy_port, const char* setting_path) {
    return SetServerInfo(host, user, password, port, use_proxy, proxy_host, proxy_port, setting_path, nullptr,
                         nullptr);
}

bool CCamParam::SetServerInfo(const char* host, const char* user, const char* password, uint16_t port, int use_proxy,
                              const char* proxy_host, uint16_t proxy_port, const char* setting_path,
                              const char* proxy_user, const char* proxy_password) {
    // All lengths are checked before the first field changes, so a refused call leaves the
    // previous settings whole.
    if (!fits(host, kHostRoom) || !fits(user, kUserRoom) || !fits(password, kPasswordRoom) ||
        !fits(proxy_host, kProxyHostRoom) || !fits(setting_path, kPathRoom) || !fits(proxy_user, kProxyUserRoom) ||
        !fits(proxy_password, kProxyUserRoom))
        return false;
    CCoreCamParam& c = *m_core;
    assign(c.host, host);
    assign(c.user, user);
    assign(c.password, password);
    c.port = port;
    c.use_proxy = use_proxy;
    assign(c.proxy_host, proxy_host);
    c.proxy_port = proxy_port;
    assign(c.path, setting_path);
    assign(c.proxy_user, proxy_user);
    assign(c.proxy_password, proxy_password);
    return true;
}

// Sending shares the receive timeout. The values are handed over when HttpOpen creates a client,
// so one that is already open keeps its old timeouts.
void CCamParam::SetTimeouts(int connect_ms, int receive_ms) {
    m_core->timeouts.connect = std::chrono::milliseconds(connect_ms);
    m_core->timeouts.send = std::chrono::milliseconds(receive_ms);
    m_core->timeouts.receive = std::chrono::milliseconds(receive_ms);
}

int CCamParam::HttpOpen(bool reopen) {
    if (reopen) HttpClose();
    CamParamProcess& p = camparam_process();
    // An existing client is kept as it is. Changed host, port, proxy or timeouts need reopen =
    // true to take effect.
    if (p.client) return 0;
    p.client = std::make_unique<CHttpClient>();
    p.client->SetTimeouts(m_core->timeouts);
    // The host stays as configured; the transport brackets an IPv6 address
    // in the URL, so a reopen never brackets it twice.
    const CCoreCamParam& c = *m_core;
    if (p.client->Connect(c.host, c.port, c.use_proxy != 0, c.proxy_host, c.proxy_port) != 0) return -1;
    p.client->SetAuthInfo(c.user, c.password);
    return 0;
}

void CCamParam::HttpClose() {
    CamParamProcess& p = camparam_process();
    if (!p.client) return;
    p.client->Disconnect();
    p.client.reset();
}

// Drops whatever was queued and starts the query afresh. exchange() later appends the items to
// c.request itself, so a new request has to begin here and not on the text of the last one.
void CCamParam::InitRequest() {
    CCoreCamParam& c = *m_core;
    c.reads.clear();
    c.writes.clear();
    c.request = c.path + "/-set-?";
    if (!c.lang.empty()) c.request += "lg=" + c.lang + "&";
    c.request += "em=2&";
    c.aborted = false;
}

int CCamParam::AddRequest(const char* name, const char* value, bool read) {
    CCoreCamParam& c = *m_core;
    // This measures what is queued already, so the item that crosses the limit still goes in and
    // the next one is refused.
    if (c.request.size() + c.reads.size() + c.writes.size() > kRequestLimit) return -1;
    if (name == nullptr || *name == '\0') return 0;
    const std::string v = value != nullptr ? value : "";
    if (read) {
        if (std::strlen(name) + v.size() + 1 > kItemRoom) return -1;
        // For a read, value is a key prefix rather than data. Without one, names join a comma
        // list: "a" then "b" gives "el=a&", then "el=a,b&", the trailing '&' being overwritten by
        // the comma. With a prefix such as "x=", a new group follows: "el=a&x=b&".
        if (c.reads.empty())
            c.reads = v.empty() ? "el=" : v;
        else if (!v.empty())
            c.reads += v;
        else
            c.reads.back() = ',';
        c.reads += std::string(name) + "&";
        return 0;
    }
    // The value is encoded but the name goes in as given. The room check below counts the encoded
    // text, so a value with many escaped characters reaches the limit sooner.
    const std::string item =
        std::string(name) + "=" + platform::text::url_encode(v, platform::text::kSettingValueEncoding) + "&";
    if (item.size() > kItemRoom) return -1;
    c.writes += item;
    return 0;
}

namespace {

// The request result of a completed exchange (no abort applied).
int exchange(CCoreCamParam& c, bool save) {
    CamParamProcess& p = camparam_process();
    if (!p.client) return -1;
    // Writes go ahead of reads, whatever order they were queued in.
    c.request += c.writes;
    c.request += c.reads;
    if (!c.request.empty() && c.request.back() == '&') c.request.pop_back();

    CHttpClient& h = *p.client;
    if (h.OpenRequest(c.request, c.proxy_user, c.proxy_password) != 0) return -1;
    h.SetAuthOptions(c.user, c.password);
    auto send = [&]() -> int {
        const int32_t rc = h.SendRequest();
        return rc == 0 ? 0 : rc == kToolHttpReset ? -9 : -1;
    };
    auto receive = [&] {
        c.body.clear();
        c.headers.clear();
        return h.ReceiveResponse(c.body, kBodyRoom, &c.headers, kHeaderRoom);
    };
    // A reset connection is reported as -9 from this first send; in the resends below, any send
    // failure gives -1.
    if (int rc = send(); rc != 0) return rc;
    int32_t code = receive();

    if (code == kToolHttpProxyAuth) {
        if (c.launcher) {
            // Asks again after each refusal until the proxy accepts, the user gives up or an abort
            // arrives. The answers are stored in the engine, so later requests open with them.
            while (code == kToolHttpProxyAuth && c.prompt != nullptr && !c.aborted) {
                std::string user, password;
                if (!c.prompt->Ask(user, password)) break;  // nothing done: the 407 stands
                h.SetProxyAuthOptions(user, password);
                c.proxy_user = user;
                c.proxy_password = password;
                if (send() != 0) return -1;
                code = receive();
            }
        } else {
            // Without the launcher there is nobody to ask: the configured proxy credentials get
            // one retry, and a second refusal ends as -1 in the switch.
            h.SetProxyAuthOptions(c.proxy_user, c.proxy_password);
            if (send() != 0) return -1;
            code = receive();
        }
    }
    // With proxy credentials set, a 401 gets one more try with the camera's login. Otherwise the
    // first 401 already gives -2.
    if (code == kToolHttpUnauthorized && !c.proxy_user.empty() && !c.proxy_password.empty()) {
        h.SetAuthOptions(c.user, c.password);
        if (send() != 0) return -1;
        code = receive();
    }
    switch (code) {
        case kToolHttpOk:
            break;
        case kToolHttpUnauthorized:
            h.CloseRequest();
            return -2;
        case kToolHttpNotFound:
            return -3;
        case kToolHttpForbidden:
            return -11;
        default:
            h.CloseRequest();
            return -1;
    }
    if (c.headers.find("Content-Type: text/plain") == std::string::npos) return -3;
    // The stored reply is replaced here and not earlier, so after a failure above the getters
    // still see the previous reply. Callers must check the result code first.
    p.reply = std::make_unique<CKXVarsBuff>(c.body);
    // The status number; a CR of CR LF line ends stays behind it.
    const std::string* status = p.reply->Find("Status");
    if (status == nullptr || status->empty() || (status->size() > 1 && *status != std::string(1, (*status)[0]) + "\r"))
        return -5;
    switch ((*status)[0]) {
        case '0': {
            if (!save) return 0;
            const std::string* reboot = p.reply->Find("reboot");
            return reboot != nullptr && *reboot == "1" ? 1 : 0;
        }
        case '1': {
            const std::string* server = p.reply->Find("ServerError");
            return server != nullptr && std::atoi(server->c_str()) == 5 ? -8 : -7;
        }
        case '2':
            return -6;
        default:
            return -5;
    }
}

}  // namespace

// Sends the request as built; an abort while it ran turns every result but
// -11 into 2, except a save that succeeded.
static int run(CCoreCamParam& c, bool save) {
    int rc = exchange(c, save);
    // A save that returns 1 does not count as succeeded here: aborted, it becomes 2, while an
    // aborted save with 0 stays 0.
    if (c.aborted && rc != -11 && !(save && rc == 0)) rc = 2;
    if (!(save && rc == 0)) c.aborted = false;
    return rc;
}

// Fresh operations discard queued items; the others send them along. Saving with path P, language
// "en" and a queued write a=1 sends "P/-set-?lg=en&em=2&pt=4&a=1".
static int operation(CCamParam& self, CCoreCamParam& c, int pt, bool fresh) {
    if (fresh || c.request.empty()) self.InitRequest();
    c.request += "pt=" + std::to_string(pt) + "&";
    return run(c, pt == 4);
}

int CCamParam::Open() { return operation(*this, *m_core, 1, true); }
int CCamParam::Close() { return operation(*this, *m_core, 5, true); }
int CCamParam::Save() { return operation(*this, *m_core, 4, false); }
int CCamParam::SettingErrCheck() { return operation(*this, *m_core, 3, false); }
int CCamParam::Reboot() { return operation(*this, *m_core, 6, true); }
int CCamParam::Initialize() { return operation(*this, *m_core, 7, true); }

// The first step that fails ends the sequence and its code is returned, so a result of 0 means the
// final Open succeeded as well.
int CCamParam::CleanSettingBuf() {
    if (int rc = Open(); rc != 0) return rc;
    if (int rc = Close(); rc != 0) return rc;
    return Open();
}

// Adds no "pt" and does not start a request, so InitRequest must have supplied the path and the
// query's beginning.
int CCamParam::Read() { return run(*m_core, false); }
int CCamParam::Send() { return run(*m_core, false); }

static int lookup(const char* kind, const char* name, char* out, size_t out_size, int index) {
    const std::unique_ptr<CKXVarsBuff>& reply = camparam_process().reply;
    // Without a reply or a name, the caller's buffer is left untouched. A name that is merely
    // absent gives -1 with the buffer emptied.
    if (!reply || name == nullptr) return -1;
    // The kind is joined straight to the name: "Val", "ra00" and index 2 look up "Valra00-2". A
    // negative index adds no suffix.
    std::string key = std::string(kind) + name;
    if (index >= 0) key += "-" + std::to_string(index);
    copy_out("", out, out_size);
    const std::string* v = reply->Find(key);
    if (v == nullptr) return -1;
    copy_out(*v, out, out_size);
    return 0;
}

int CCamParam::GetVal(const char* name, char* out, size_t out_size, int index) {
    return lookup("Val", name, out, out_size, index);
}
int CCamParam::GetParam(const char* name, char* out, size_t out_size, int index) {
    return lookup("Val", name, out, out_size, index);
}
int CCamParam::GetTyp(const char* name, char* out, size_t out_size, int index) {
    return lookup("Typ", name, out, out_size, index);
}

// Call it repeatedly: 1 delivers one error, and 0 means there are no more. That last call also
// frees the reply, after which GetVal and this method return -1, so fetch the needed values before
// reading the errors to the end.
int CCamParam::GetErrorMsg(char* name_out, size_t name_size, char* message_out, size_t message_size) {
    copy_out("", name_out, name_size);
    copy_out("", message_out, message_size);
    std::unique_ptr<CKXVarsBuff>& reply = camparam_process().reply;
    if (!reply) return -1;
    if (const CKXVarsBuff::Error* e = reply->NextError()) {
        copy_out(e->name, name_out, name_size);
        copy_out(e->message, message_out, message_size);
        return 1;
    }
    reply.reset();
    return 0;
}

// Starts a new request, so items queued before the call are lost. The buffer is not written when
// the read fails.
int CCamParam::GetCamName(char* out, size_t out_size) {
    InitRequest();
    AddRequest("ra00", "", true);
    const int rc = Read();
    if (rc == 0) GetVal("ra00", out, out_size, -1);
    return rc;
}

void CCamParam::Abort() {
    CamParamProcess& p = camparam_process();
    if (!p.client) return;
    p.client->Abort();
    m_core->aborted = true;
}

bool CCamParam::IsConnecting() {
    const CamParamProcess& p = camparam_process();
    return p.client && p.client->IsBusy();
}

void CCamParam::GetProxyUserName(char* out, size_t out_size) { copy_out(m_core->proxy_user, out, out_size); }
void CCamParam::GetProxyPassword(char* out, size_t out_size) { copy_out(m_core->proxy_password, out, out_size); }
void CCamParam::IsSuiteLauncher() { m_core->launcher = true; }
// The pointer is stored without taking ownership, so the prompt must outlive the requests that may
// use it. It is consulted after IsSuiteLauncher() has been called.
void CCamParam::SetProxyAuthPrompt(ProxyAuthPrompt* prompt) { m_core->prompt = prompt; }
// The hook is set on the client class, so it applies across the process and not just to this
// object.
void CCamParam::SetWaitHook(std::function<void()> hook) { CHttpClient::SetPumpHook(std::move(hook)); }

// Returns 1 when a node was added and 0 for a null name or failed allocation. Nodes go on the tail
// to keep the order of the calls, and a repeated name gets a second node. Text too long for a
// node's arrays is cut.
int CCamParam::SetParamList(const char* name, const char* value, int index) {
    if (name == nullptr) return 0;
    auto* node = new (std::nothrow) SettingParamInfo{};
    if (node == nullptr) return 0;
    std::string n = name;
    if (index != -1) n += "-" + std::to_string(index);
    copy_out(n, node->name, sizeof node->name);
    copy_out(value != nullptr ? value : "", node->value, sizeof node->value);
    SettingParamInfo** tail = &m_head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return 1;
}

int CCamParam::SetParamList(const char* name, int value, int index) {
    return SetParamList(name, std::to_string(value).c_str(), index);
}

void CCamParam::DeleteParamList(SettingParamInfo* list) {
    while (list != nullptr) {
        SettingParamInfo* next = list->next;
        // Forgetting the head as it is freed keeps the destructor from deleting the same nodes
        // again.
        if (list == m_head) m_head = nullptr;
        delete list;
        list = next;
    }
}

// A list other than this object's own is freed here, so its nodes must come from new and the
// caller must not touch them afterwards.
int CCamParam::GetParamList(SettingParamInfo* list) {
    if (list != m_head) DeleteParamList(list);
    return 1;
}

int CCamParam::GetFunctions(SettingParamInfo*, int) { return 0; }
int CCamParam::SetFunction(SettingParamInfo*, int) { return 0; }
