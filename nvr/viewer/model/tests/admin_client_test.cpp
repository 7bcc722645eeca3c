// The administration client against a scripted recording engine on loopback:
// URL and body forms (bodies checked by xmllint), the TRIGGER text written
// from its line formats, retries of 503 and 505, answers that do not parse,
// the queue's bound, stopping, the idle page poll, and the manager's
// shared connections.
#include "nvr/viewer/model/admin/admin_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include "nvr/lib/recording/document/writer.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/admin/admin_writer.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;

// Runs real Admin_Connect objects against local HTTP servers and checks both what was sent and how
// each request ended. A test gives the engine an answer function, queues Admin_Request objects
// that report to Completions::callback, blocks in wait_for until enough completions arrived, and
// then compares the recorded requests and completions. Callbacks may arrive while the test body
// runs, so Completions guards its list with a mutex. Tests of stopping use a server that reads a
// request and never answers, which keeps that request in flight. The AdminWriter tests need no
// server: they write documents into memory buffers and compare the text.
constexpr char kVersion[] = "zd90-server: Recording Engine\r\nzd90-server-version: 2.0mn\r\n";

// Content-Length is taken from the body, so the client can find the end of an answer on a
// connection that stays open. With version false the two engine header lines are left out, which
// the client reports as 505 whatever the status says.
std::string reply(int status, const std::string& body, bool version = true) {
    return "HTTP/1.1 " + std::to_string(status) + " S\r\n" + (version ? kVersion : "") +
           "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Starts with the UTF-8 byte order mark, so each test that uses it also checks that the mark is
// accepted before the XML declaration.
const std::string kGeneral =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n</GENERAL>\r\n</DAZ>\r\n";
// Sent with status 200: the refusal is in the body's result code, not in the HTTP status.
const std::string kDenied = "<?xml version=\"1.0\"?>\r\n<HNV-STATUS>err_access_denied</HNV-STATUS>\r\n";

// What completions arrived, in order.
struct Completions {
    struct One {
        int32_t kind = -1;
        int32_t detail = -1;
        // 0 when the callback was given no document.
        uint32_t doc_type = 0;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<One> list;
    // When nonzero, the callback has freed the document before it returns, so the caller must not
    // touch it again.
    int keep = 0;  // the callbacks' answer

    // Static because the client takes a plain function pointer; context1 carries the Completions
    // object, which therefore has to outlive the requests that report to it.
    static int callback(Admin_Connect*, void* context1, void*, int32_t kind, int32_t detail, NvrDocument* doc) {
        auto* self = static_cast<Completions*>(context1);
        std::lock_guard lock(self->mutex);
        // Copies the type rather than the pointer, because the document may be freed two lines
        // below.
        self->list.push_back({kind, detail, doc != nullptr ? doc->type : 0u});
        self->cv.notify_all();
        if (self->keep != 0 && doc != nullptr) (void)nvrxml_free_document(doc, 1);
        return self->keep;
    }
    // Counts all completions since the object was made, so n is a running total, not a number of
    // new ones. False means the bound passed first.
    bool wait_for(size_t n, std::chrono::milliseconds bound = 30s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, bound, [&] { return list.size() >= n; });
    }
    // Returns a copy, so a test can walk the list without the lock while further callbacks append
    // to it.
    std::vector<One> get() {
        std::lock_guard lock(mutex);
        return list;
    }
};

// An engine whose answers the test chooses per request (request text in, bytes out).
class ScriptedEngine {
  public:
    using Answer = std::function<std::string(const std::string& request)>;
    // Serves request after request on one connection, until no further request can be read or an
    // answer cannot be sent.
    explicit ScriptedEngine(Answer answer)
        : answer_(std::move(answer)), server_([this](ScriptedConnection& c) {
              while (auto r = c.read_request())
                  if (!c.send(answer_(*r))) return;
          }) {}
    uint16_t port() const { return server_.port(); }
    std::vector<std::string> requests() const { return server_.requests(); }
    void stop() { server_.stop(); }

  private:
    // Has to stay above server_: members are built in this order and destroyed in reverse, and the
    // server's handler calls answer_ for as long as the server lives.
    Answer answer_;
    ScriptedHttpServer server_;
};

class AdminClient : public ::testing::Test {
  protected:
    Admin_Options fast() {
        Admin_Options o;
        // Keeps the cases that send a request four times short, as each resend waits for this
        // time.
        o.retry = 10ms;
        return o;
    }
    StorageServer server_model_;
    // Belongs to the fixture, so it is new for each test and outlives connections that are locals
    // of the test body.
    Completions done_;
};

NvrDocumentPtr camsvr_document() {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_CAMSVR;
    // Has to agree with the number of entries filled in below; here that is entry 0 alone.
    doc->camsvr_count = 1;
    NvrCameraServer& s = doc->camsvrs[0];
    platform::text::copy_utf16(s.name_en, std::size(s.name_en), u"Hall");
    std::snprintf(s.host, sizeof s.host, "127.0.0.9");
    s.port = 80;
    platform::text::copy_utf16(s.credentials.user, std::size(s.credentials.user), u"cam");
    // RequestFormsAndBodies searches the sent body for this word, so changing it here means
    // changing it there.
    platform::text::copy_utf16(s.credentials.password, std::size(s.credentials.password), u"secret");
    return doc;
}

// Needs a request with a complete head: the 4 skips the two line ends that close it.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }
std::string line_of(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// An empty result means well-formed. Otherwise the tool's own output and status come back, so that
// a comparison with "" prints the reason for the failure.
std::string xmllint(const std::string& text) {
    platform::testing::TempDir dir;
    const auto file = dir.path() / "body.xml";
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before xmllint opens the file.
    std::ofstream(file, std::ios::binary) << text;
    int status = -1;
    const std::string out = platform::testing::run("xmllint --noout " + file.string() + " 2>&1", &status);
    return status == 0 ? std::string() : out + "(status " + std::to_string(status) + ")";
}

TEST_F(AdminClient, RequestFormsAndBodies) {
    NVR_REQUIRE_TOOL("xmllint");
    ScriptedEngine engine([](const std::string&) { return reply(200, kGeneral); });
    Admin_Connect connection(&server_model_, u"127.0.0.1", engine.port(), fast());

    NvrDocumentPtr trigger(nvrxml_alloc_document());
    trigger->type = NVR_DOC_TRIGGER;
    // Expected in the body as bare hexadecimal digits, id="2a".
    trigger->trigger.camera_id = 0x2a;
    trigger->trigger.preset = -2;
    trigger->trigger.r = -1;
    struct Case {
        const char* script;
        const char* action;
        // Null makes a GET without a body; a document makes a POST that carries it. The table
        // holds raw pointers because release() has taken the documents from their smart pointers.
        NvrDocument* doc;
        const char* line;
        std::vector<std::string> in_body;
    };
    const Case cases[] = {
        {"RE_Get.fcgi", "redetails", nullptr, "GET /pelorin-nvr/RE_Get.fcgi?action=redetails HTTP/1.1", {}},
        {"RE_Set.fcgi",
         "edit",
         camsvr_document().release(),
         "POST /pelorin-nvr/RE_Set.fcgi?action=edit HTTP/1.1",
         {"<DAZ type=\"camsvr\" action=\"modify\">", "encoded=\"1\"", "<NAME language=\"English\">Hall</NAME>"}},
        {"RE_Trigger.fcgi",
         "",
         trigger.release(),
         "POST /pelorin-nvr/RE_Trigger.fcgi?action= HTTP/1.1",
         {"<DAZ type=\"trigger\">\r\n<TRIGGER id=\"2a\">"}},
    };
    // The connection is handed raw pointers, so this vector keeps the requests alive until their
    // completions have been seen.
    std::vector<std::unique_ptr<Admin_Request>> requests;
    for (const Case& c : cases) {
        requests.push_back(c.doc ? std::make_unique<Admin_Request>(c.script, c.action, &connection, c.doc)
                                 : std::make_unique<Admin_Request>(c.script, c.action, &connection));
        requests.back()->SetCallback(&Completions::callback, &done_, nullptr);
        ASSERT_TRUE(connection.ac_Queue(requests.back().get()));
    }
    // Both lists are complete only after the third completion; reading them earlier could miss
    // entries.
    ASSERT_TRUE(done_.wait_for(3));
    const auto seen = engine.requests();
    ASSERT_EQ(seen.size(), 3u);
    // Matching by index relies on requests being sent and completed in the order they were queued.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(line_of(seen[i]), cases[i].line);
        EXPECT_NE(seen[i].find("\r\nzd90-client: Viewer\r\n"), std::string::npos) << seen[i];
        const std::string body = body_of(seen[i]);
        for (const std::string& part : cases[i].in_body) EXPECT_NE(body.find(part), std::string::npos) << body;
        // The pointer serves as a flag here and is never followed.
        if (cases[i].doc != nullptr) {
            EXPECT_EQ(xmllint(body), "") << body;
        }
        EXPECT_EQ(done_.get()[i].kind, ADMIN_DONE);
        // The engine sends the general document to all three, so this type comes from the answer
        // and not from the document posted.
        EXPECT_EQ(done_.get()[i].doc_type, uint32_t(NVR_DOC_GENERAL));
    }
    EXPECT_EQ(body_of(seen[1]).find("secret"), std::string::npos) << "the password went out in clear";
    // An empty action still appears in the URL as "?action=", but the body's root element must
    // carry no action attribute.
    EXPECT_EQ(body_of(seen[2]).find(" action="), std::string::npos);
}

TEST_F(AdminClient, CompletionKindsOfAnswers) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;  // per send, the last one repeated
        int32_t kind;
        int32_t detail;
        // Requests the engine must have received in all, the first one and its repeats.
        size_t sends;
    };
    std::string big = "<?xml version=\"1.0\"?><DAZ type=\"general\"><GENERAL>";
    // Subtracting the prefix makes the body exactly 16 bytes longer than 32 MiB: 33,554,432 + 16 =
    // 33,554,448.
    big += std::string((32u << 20) + 16 - big.size(), ' ');
    // 503 and 505 are repeated three times after the first send, hence 4 sends; 404 ends after
    // one. A 200 answer that cannot be read fails with detail 0 and is not repeated, while a
    // missing version gives detail 505 although the status was 200.
    const Case cases[] = {
        {"ok", {reply(200, kGeneral)}, ADMIN_DONE, 0, 1},
        {"one line longer than a line buffer",
         {reply(200, "<DAZ type=\"general\"><GENERAL><!--" + std::string(5000, 'x') + "--></GENERAL></DAZ>")},
         ADMIN_DONE, 0, 1},
        {"result code", {reply(200, kDenied)}, ADMIN_REFUSED, int32_t(NVR_RESULT_ERR_ACCESS_DENIED), 1},
        {"not XML", {reply(200, "<DAZ type=\"general\"><GENERAL>")}, ADMIN_FAILED, 0, 1},
        {"empty", {reply(200, "")}, ADMIN_FAILED, 0, 1},
        {"invalid UTF-8", {reply(200, "<DAZ type=\"general\"><GENERAL>\xC3\x28</GENERAL></DAZ>")}, ADMIN_FAILED, 0, 1},
        {"oversize", {reply(200, big)}, ADMIN_FAILED, 0, 1},
        {"no version", {reply(200, kGeneral, false)}, ADMIN_FAILED, 505, 4},
        {"busy four times", {reply(503, "")}, ADMIN_FAILED, 503, 4},
        {"busy, then ok", {reply(503, ""), reply(503, ""), reply(200, kGeneral)}, ADMIN_DONE, 0, 3},
        {"not found", {reply(404, "")}, ADMIN_FAILED, 404, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<size_t> n{0};
        // The index stops at the last answer: with three answers, sends 1, 2 and 3 take entries 0,
        // 1 and 2, and a fourth would take 2 again. The counter is atomic because the server calls
        // this outside the test's thread.
        ScriptedEngine engine([&](const std::string&) { return c.answers[std::min(n++, c.answers.size() - 1)]; });
        Completions done;
        {
            // The inner scope ends the connection before the checks, so a surplus send or a second
            // completion would already be in the lists.
            Admin_Connect connection(&server_model_, u"127.0.0.1", engine.port(), fast());
            Admin_Request request("RE_Get.fcgi", "redetails", &connection);
            request.SetCallback(&Completions::callback, &done, nullptr);
            ASSERT_TRUE(connection.ac_Queue(&request));
            ASSERT_TRUE(done.wait_for(1));
            EXPECT_TRUE(request.IsDone());
        }
        const auto got = done.get();
        // One completion however many sends it took: repeats are not reported to the callback.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, c.kind);
        EXPECT_EQ(got[0].detail, c.detail);
        // A document reaches the callback with ADMIN_DONE alone; the other kinds must come without
        // one.
        EXPECT_EQ(got[0].doc_type, c.kind == ADMIN_DONE ? uint32_t(NVR_DOC_GENERAL) : 0u);
        EXPECT_EQ(engine.requests().size(), c.sends);
    }
}

// While the worker waits on an answer, 101 requests may wait and the 102nd
// is refused; stopping completes every waiting one with kind 1 and ends the
// one in flight.
TEST_F(AdminClient, QueueBoundAndStop) {
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool first_seen = false;
    // Takes one request, reports it through first_seen, then holds the connection open without an
    // answer, which keeps the worker busy and lets the queue fill.
    ScriptedHttpServer engine([&](ScriptedConnection& c) {
        if (!c.read_request()) return;
        {
            std::lock_guard lock(gate_mutex);
            first_seen = true;
        }
        gate.notify_all();
        while (c.pause_ms(50)) {
        }  // never answers
    });
    // Declared outside the connection's scope, because stopping the connection still completes the
    // requests queued on it.
    std::vector<std::unique_ptr<Admin_Request>> requests;
    {
        Admin_Connect connection(&server_model_, u"127.0.0.1", engine.port(), fast());
        auto make = [&] {
            requests.push_back(std::make_unique<Admin_Request>("RE_Get.fcgi", "redetails", &connection));
            requests.back()->SetCallback(&Completions::callback, &done_, nullptr);
            return requests.back().get();
        };
        ASSERT_TRUE(connection.ac_Queue(make()));
        {
            // The first request must have left the queue before it is filled. Otherwise it would
            // take one of the 101 places and the loop below would be refused one early.
            std::unique_lock lock(gate_mutex);
            ASSERT_TRUE(gate.wait_for(lock, 30s, [&] { return first_seen; }));
        }
        for (int i = 0; i < 101; ++i) ASSERT_TRUE(connection.ac_Queue(make())) << i;
        // This is the 103rd request made: one is in flight and 101 are waiting, so there is no
        // place for it.
        EXPECT_FALSE(connection.ac_Queue(make()));
        // Leaving the scope stops the connection.
    }
    const auto got = done_.get();
    // One in flight plus 101 waiting gives 102; the refused one must not appear.
    ASSERT_EQ(got.size(), 102u);
    // Includes the request in flight, which reports the same kind although the engine had already
    // read it.
    for (const auto& c : got) EXPECT_EQ(c.kind, ADMIN_NOT_SENT);
    EXPECT_FALSE(requests.back()->IsDone()) << "a refused request is never completed";
    engine.stop();
}

// A server that cannot be reached (no valid port) leaves nothing waiting.
TEST_F(AdminClient, UnconnectedServerCompletesItsQueueNotSent) {
    Admin_Connect connection(&server_model_, u"127.0.0.1", 0, fast());
    Admin_Request request("RE_Get.fcgi", "redetails", &connection);
    request.SetCallback(&Completions::callback, &done_, nullptr);
    // Queuing succeeds even though port 0 can never be connected; the failure is reported through
    // the callback.
    ASSERT_TRUE(connection.ac_Queue(&request));
    ASSERT_TRUE(done_.wait_for(1));
    EXPECT_EQ(done_.get()[0].kind, ADMIN_NOT_SENT);
    EXPECT_EQ(done_.get()[0].detail, 0);
}

TEST_F(AdminClient, IdleQueuePollsTheRegisteredPages) {
    ScriptedEngine engine([](const std::string&) { return reply(200, kGeneral); });
    Admin_Mgr* mgr = Admin_Mgr::am_GetInstance();
    // The manager is shared by the whole process, so its options are put back at the end for the
    // tests that follow.
    const Admin_Options saved = mgr->am_GetOptions();
    Admin_Options options = fast();
    options.poll = 50ms;
    mgr->am_SetOptions(options);
    server_model_.SetHost(u"127.0.0.1");
    server_model_.SetPort(platform::text::utf8_to_utf16(std::to_string(engine.port())));
    // No request is queued in this test: the completions counted below come from polling this
    // page.
    mgr->am_RegisterPage(&done_, "RE_Get.fcgi", "cameradetails", &Completions::callback);
    Admin_Connect* connection = mgr->am_GetConnection(&server_model_);
    // Not an assertion that ends the test, since the cleanup below has to run after a failure too:
    // the manager would otherwise keep a pointer to done_ after the fixture is gone.
    EXPECT_TRUE(done_.wait_for(3)) << "three polls";
    mgr->am_ClearPageRegistrations();
    mgr->am_Release(connection);
    mgr->am_SetOptions(saved);
    // More than three polls may have been made by now, so the loops check whatever arrived and not
    // a fixed number.
    for (const std::string& r : engine.requests())
        EXPECT_EQ(line_of(r), "GET /pelorin-nvr/RE_Get.fcgi?action=cameradetails HTTP/1.1");
    for (const auto& c : done_.get()) EXPECT_EQ(c.kind, ADMIN_DONE);
}

// The manager: one connection per host and port, counted; a server known by
// a loopback name is reached at the master's address; the last release, a
// forced one and the release of all end the connection (its request in
// flight then completes with kind 1 before the call returns).
TEST_F(AdminClient, ManagerSharesConnectionsAndReachesLoopbackServersAtTheMaster) {
    std::mutex mutex;
    std::condition_variable cv;
    int seen = 0;
    // Never answers, so a request sent here completes only when its connection is ended; that
    // makes IsDone show whether a release ended it.
    ScriptedHttpServer master([&](ScriptedConnection& c) {
        if (!c.read_request()) return;
        {
            std::lock_guard lock(mutex);
            ++seen;
        }
        cv.notify_all();
        while (c.pause_ms(50)) {
        }  // never answers
    });
    // Waits for a running total: 1 after the first connection's request, 2 after the later one's.
    auto wait_seen = [&](int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return seen >= n; });
    };
    Admin_Mgr* mgr = Admin_Mgr::am_GetInstance();
    mgr->am_SetMasterHost(u"127.0.0.1");
    mgr->am_SetMasterPort(platform::text::utf8_to_utf16(std::to_string(master.port())));
    StorageServer a, b;
    // Two separate server objects with equal host and port, so sharing has to come from the
    // address and not from the object.
    for (StorageServer* s : {&a, &b}) {
        s->SetHost(u"localhost");
        s->SetPort(u"9");  // never dialled: the master's port is
    }
    Admin_Connect* connection = mgr->am_GetConnection(&a);
    // The same pointer comes back and the connection now holds two references, one for each
    // server.
    ASSERT_EQ(mgr->am_GetConnection(&b), connection);
    // The connection works on a raw pointer, so the caller must keep the returned owner until the
    // request has completed.
    auto queue_one = [&](Admin_Connect* c) {
        auto r = std::make_unique<Admin_Request>("RE_Get.fcgi", "redetails", c);
        r->SetCallback(&Completions::callback, &done_, nullptr);
        EXPECT_TRUE(c->ac_Queue(r.get()));
        return r;
    };
    const auto first = queue_one(connection);
    ASSERT_TRUE(wait_seen(1)) << "the master was not reached";

    // Goes from two references to one, which must leave the request in flight.
    mgr->am_Release(connection);
    EXPECT_FALSE(first->IsDone()) << "ended while a reference was left";
    ASSERT_EQ(mgr->am_GetConnection(&a), connection);
    // A message still on its way holds the server record past the connection.
    Admin_ServerRecord* record = connection->GetServerRecord();
    record->AddRef();
    // Two references exist again at this point, so an ordinary release would leave one; the forced
    // one ends the connection regardless.
    mgr->am_Release(connection, true);
    EXPECT_TRUE(first->IsDone()) << "a forced release leaves the connection";
    EXPECT_TRUE(record->IsClosing());
    EXPECT_EQ(record->GetServer(), &a);
    // Balances the AddRef above; the record must not be used after this.
    record->Release();

    ConfigSystem config;
    auto* c = new StorageServer;
    c->SetHost(u"127.0.0.1");
    c->SetPort(platform::text::utf8_to_utf16(std::to_string(master.port())));
    config.AddStorageServer(c);
    mgr->am_ConnectAll(&config);
    // This adds a reference that is never released singly; am_ReleaseAll must end the connection
    // all the same.
    const auto second = queue_one(mgr->am_GetConnection(c));
    ASSERT_TRUE(wait_seen(2));
    mgr->am_ReleaseAll();
    EXPECT_TRUE(second->IsDone());
    // Clears the shared manager's master address, so that later tests do not inherit this server's
    // port.
    mgr->am_SetMasterHost(u"");
    mgr->am_SetMasterPort(u"");
    master.stop();
    const auto got = done_.get();
    // One completion each for first and second: neither release may report a request twice.
    ASSERT_EQ(got.size(), 2u);
    for (const auto& one : got) EXPECT_EQ(one.kind, ADMIN_NOT_SENT);
}

// Whole bodies by document type: one prologue, the sections, the closing tag.
TEST(AdminWriter, DocumentsByType) {
    NVR_REQUIRE_TOOL("xmllint");
    struct Case {
        uint32_t type;
        uint32_t action;
        uint32_t flags;
        std::vector<std::string> parts;  // in this order
        std::vector<std::string> absent;
    };
    // An unknown action writes no action attribute. A schedule document also has CAMERA elements,
    // but without the STATE part that a camera document carries.
    const Case cases[] = {
        {NVR_DOC_GENERAL, NVR_ACTION_UNKNOWN, 0, {"<?xml", "<DAZ type=\"general\">", "<GENERAL>", "</GENERAL>"}, {}},
        {NVR_DOC_GENERAL, NVR_ACTION_MODIFY, NVR_WRITE_BOM, {"\xEF\xBB\xBF<?xml", "<DAZ type=\"general\" action=\"modify\">"},
         {}},
        {NVR_DOC_CAMERA, NVR_ACTION_ADD, 0, {"<DAZ type=\"camera\" action=\"add\">", "<CAMERA", "<STATE>", "</CAMERA>"}, {}},
        {NVR_DOC_SCHEDULE, NVR_ACTION_DELETE, 0, {"<DAZ type=\"schedule\" action=\"delete\">", "<CAMERA", "</CAMERA>"},
         {"<STATE>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts.at(0));
        NvrDocumentPtr doc(nvrxml_alloc_document());
        doc->type = c.type;
        doc->camera_count = 1;
        doc->cameras[0].id = 0x2a;
        // The ampersand makes xmllint reject the text if the writer leaves it unescaped.
        platform::text::copy_utf16(doc->cameras[0].name_en, std::size(doc->cameras[0].name_en), u"Yard & Gate");
        NvrMemoryBuffer buffer;
        const int64_t n = Admin_WriteDocument(doc.get(), c.action, nvrxml_write_to_memory, &buffer, c.flags);
        // The buffer's data may be null when nothing was written, and a string must not be built
        // from a null pointer.
        const std::string text(buffer.data != nullptr ? buffer.data : "", buffer.used);
        nvrxml_memory_free(&buffer);
        EXPECT_EQ(n, int64_t(text.size()));
        size_t at = 0;
        for (const std::string& part : c.parts) {
            // Each search starts where the previous part was found, so parts that are present but
            // out of order fail.
            at = text.find(part, at);
            ASSERT_NE(at, std::string::npos) << part << " in\n" << text;
        }
        // The first prologue begins at 0, or at 3 after the byte order mark, so a search from 6
        // passes it and can find only a second one.
        EXPECT_EQ(text.find("<?xml version", 6), std::string::npos) << "a second prologue:\n" << text;
        for (const std::string& part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part;
        // Guards the subtraction below, which would wrap round for a text shorter than the 8
        // characters of the closing tag and its line end.
        ASSERT_GE(text.size(), 8u);
        EXPECT_EQ(text.substr(text.size() - 8), "</DAZ>\r\n");
        EXPECT_EQ(xmllint(text), "") << text;
    }
    NvrDocumentPtr status(nvrxml_alloc_document());
    status->type = NVR_DOC_STATUS;
    NvrMemoryBuffer buffer;
    // A status document has no form to write: the result is 0 and the buffer stays empty.
    EXPECT_EQ(Admin_WriteDocument(status.get(), 0, nvrxml_write_to_memory, &buffer, 0), 0);
    EXPECT_EQ(buffer.used, 0u);
    nvrxml_memory_free(&buffer);
}

std::string trigger_text(const NvrTrigger& t) {
    NvrMemoryBuffer buffer;
    // A negative result means failure; the number of bytes is not checked here, since the callers
    // compare the text itself.
    EXPECT_GE(Admin_WriteTrigger(t, nvrxml_write_to_memory, &buffer, 0), 0);
    std::string s(buffer.data != nullptr ? buffer.data : "", buffer.used);
    nvrxml_memory_free(&buffer);
    return s;
}

// Texts typed from the element's line formats.
TEST(AdminWriter, TriggerText) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    // A reference into doc, which has to stay alive as long as t is used.
    NvrTrigger& t = doc->trigger;
    t.camera_id = 0x7F00000700000001ull;
    platform::text::copy_utf16(t.camera_name, std::size(t.camera_name), u"A&B<\"C");
    std::snprintf(t.server_host, sizeof t.server_host, "127.0.0.7");
    t.server_port = 80;
    t.server_id = 2;
    t.priority = 3;
    t.time = 600;
    // Presets are written one higher than stored: -1 gives 0 here, and 4 gives 5 in the second
    // text.
    t.preset = -1;
    // Pan, tilt and zoom are hundredths, written with two decimals: 1234 gives 12.34 and -500
    // gives -5.00.
    t.pan = 1234;
    t.tilt = -500;
    t.zoom = 4000;
    // -1 leaves the R element out; the 2 set further down is written.
    t.r = -1;
    EXPECT_EQ(trigger_text(t),
              "<TRIGGER id=\"7f00000700000001\" name=\"A&amp;B&lt;&quot;C\" server=\"127.0.0.7:80\" serverid=\"2\">\r\n"
              "<PRI>3</PRI>\r\n<TIME>600</TIME>\r\n<PRESET>0</PRESET><PTZ>12.34/-5.00/40.00</PTZ>\r\n"
              "<RECNOW>1</RECNOW>\r\n</TRIGGER>\r\n");

    // With the id 0 and both texts empty, the element loses all its attributes, even though the
    // port 80 and server id 2 are still set.
    t.camera_id = 0;
    t.camera_name[0] = 0;
    t.server_host[0] = 0;
    // A preset of 0 or more also drops the PTZ element, although pan, tilt and zoom keep their
    // values from above.
    t.preset = 4;
    t.rate = 2.5;
    t.r = 2;
    t.audio = 1;
    platform::text::copy_utf16(t.description, std::size(t.description), u"a & b");
    EXPECT_EQ(trigger_text(t),
              "<TRIGGER>\r\n<PRI>3</PRI>\r\n<TIME>600</TIME>\r\n<RATE>2.5</RATE>\r\n<PRESET>5</PRESET><R>2</R>\r\n"
              "<DESCRIPTION>\r\na &amp; b</DESCRIPTION>\r\n<AUDIO>1</AUDIO>\r\n<RECNOW>1</RECNOW>\r\n</TRIGGER>\r\n");

    // A description that escapes to far more than a line buffer is written whole.
    const std::u16string amps(std::size(t.description) - 1, u'&');
    // The text is one character shorter than the array, which leaves room for the terminating
    // zero, so nothing is cut off.
    platform::text::copy_utf16(t.description, std::size(t.description), amps);
    std::string expected_description;
    // Each ampersand grows to five characters, so the expected text is five times as long as the
    // stored one.
    for (size_t i = 0; i < amps.size(); ++i) expected_description += "&amp;";
    EXPECT_NE(trigger_text(t).find("<DESCRIPTION>\r\n" + expected_description + "</DESCRIPTION>"), std::string::npos);
}

}  // namespace
