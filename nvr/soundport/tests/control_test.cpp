// The control object through its dispatch interface, and libSoundPort.so
// registered into a temporary registry and created by class id and ProgID.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/control/soundport_ctrl.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/control/soundport_module.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/tests/control_host.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

using namespace platform::component;
using platform::registry::Key;
using platform::registry::Root;
using platform::testing::ScopedEnv;
using soundport::testing::Control;
using soundport::testing::Recorder;

namespace {

// Appends the path of each key below path to out, a parent before its children. A key that can't
// be opened or listed ends its branch quietly: its own name is already in out, its subkeys are
// not.
void walk(const Root& root, const std::string& path, std::vector<std::string>& out) {
    Key k;
    std::vector<std::string> names;
    // Both calls return an error value, so true means failure. The open comes first because the
    // listing needs k.
    if (Key::open(root, path, k) || k.enum_subkeys(names)) return;
    for (const auto& n : names) {
        // The root's path is empty, and its subkeys get no leading backslash, so the results
        // compare directly with names such as SOFTWARE\Classes.
        const std::string sub = path.empty() ? n : path + "\\" + n;
        out.push_back(sub);
        walk(root, sub, out);
    }
}

}  // namespace

TEST(SoundPortControl, PropertiesKeepTheirSetRules) {
    struct Case {
        int32_t dispid;
        int64_t put;
        int64_t read_back;
    };
    // Each row gives dispid, value put and value read back. Bad values are replaced or limited,
    // not refused: port 70000 becomes 80, while for dispid 11 250 becomes 100 and -5 becomes 0.
    // Dispid 4 turns 5 into 0 but -1 into INT32_MIN.
    const Case cases[] = {
        {7, 0, 80},     {7, 70000, 80}, {7, 8080, 8080}, {16, -1, 3128}, {16, 8081, 8081},
        {11, 250, 100}, {11, -5, 0},    {11, 40, 40},    {4, 5, 0},      {4, -1, INT32_MIN},
        {5, 15, 7},     {13, -3, 0},    {12, 3, 3},      {8, 0, 0},      {14, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dispid " << c.dispid << " put " << c.put);
        // A new control for each row, so that a value left by one row can't pass for the result of
        // the next.
        Control t;
        // The put reports success even when the value is then corrected; only reading it back
        // shows the correction.
        ASSERT_EQ(t.put(c.dispid, Variant::of_i32(int32_t(c.put))), kOk);
        EXPECT_EQ(t.get(c.dispid).integer(), c.read_back);
    }
    // An untouched control shows the defaults. The read-only puts further down must raise an
    // exception rather than be ignored.
    Control t;
    EXPECT_EQ(t.get(3).integer(), 2000);  // moduleVersion
    EXPECT_EQ(t.get(1).integer(), 13);    // sessionStatus: none
    EXPECT_EQ(t.get(12).integer(), 30);
    EXPECT_EQ(t.get(16).integer(), 3128);
    for (int32_t read_only : {1, 2, 3, 56})
        EXPECT_EQ(t.put(read_only, Variant::of_i32(1)), kDispatchException);
    // Texts: empty reads back as the null string; others as set.
    EXPECT_FALSE(t.get(6).text.has_value());
    EXPECT_EQ(t.get(17).text, u"admin");
    ASSERT_EQ(t.put(6, Variant::of_text(u"カメラ.local")), kOk);
    EXPECT_EQ(t.get(6).text, u"カメラ.local");
    ASSERT_EQ(t.put(6, Variant::of_text(u"")), kOk);
    EXPECT_FALSE(t.get(6).text.has_value());
}

TEST(SoundPortControl, CurrentPlayTimeReadsTheRangeStartInLocalStandardTime) {
    struct Case {
        const char* zone;
        const char16_t* range;
        int64_t want;
    };
    // 10:30 in Tokyo (UTC+9) is 01:30 UTC, which is 1200360600. 10:30 in New York counted at UTC-5
    // is 15:30 UTC, 1216135800; the daylight offset would give 3600 less.
    const Case cases[] = {
        {"Asia/Tokyo", u"20080115_103000_20080115_103100", 1200360600},
        // Summer in a zone with daylight saving: still the standard offset (UTC-5).
        {"America/New_York", u"20080715_103000_20080715_103100", 1216135800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // Set before the control is made and undone at the end of each round. The C library keeps
        // the zone it last read, hence the tzset after the loop.
        ScopedEnv tz("TZ", c.zone);
        Control t;
        int32_t id = 0;
        ASSERT_EQ(t.ctrl.get_id_of_name(u"currentPlayTime", &id), kOk);
        EXPECT_EQ(id, 56);
        // The play time can't be put itself (dispid 56 is read-only); it follows from the first
        // half of the range text. The 13 characters put next lack the seconds of a full start, and
        // that put still succeeds.
        ASSERT_EQ(t.put(54, Variant::of_text(c.range)), kOk);
        EXPECT_EQ(t.get(id).integer(), c.want);
        // A shorter text leaves it.
        ASSERT_EQ(t.put(54, Variant::of_text(u"20080115_1030")), kOk);
        EXPECT_EQ(t.get(id).integer(), c.want);
    }
    ::tzset();
}

TEST(SoundPortControl, ErrorAndNoticeStringsUseHostPortAndLanguage) {
    // The C locale selects the English texts whatever the machine running the test is set to.
    ScopedEnv all("LC_ALL", "C");
    Control t;
    ASSERT_EQ(t.put(6, Variant::of_text(u"cam1")), kOk);
    ASSERT_EQ(t.put(7, Variant::of_i32(8080)), kOk);
    EXPECT_EQ(t.call_text(43, 10), u"Connection failed (cam1,8080)");
    // A code without a text of its own falls back to a general one that carries the number.
    EXPECT_EQ(t.call_text(43, 14), u"Undefined error (14)");
    EXPECT_EQ(t.call_text(44, 34), u"Refused to open sound sending session.");
    // The same control answers in Japanese from here on, so the language must be looked up at each
    // call and not kept from construction.
    ScopedEnv ja("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(t.call_text(44, 20), u"音声受信を開始しました。");
}

TEST(SoundPortSessionNotices, EndedSessionsMapTheirStatusByteAndEnd) {
    struct Case {
        uint8_t byte;
        int64_t w;
        bool receiving;
        soundport::SessionNotice want;
    };
    // The wanted pair is notice, then error. With an ordinary byte, w chooses the notice: 0 gives
    // 21, 1 gives 22, -1 gives 23, and sending adds ten. A rejecting byte overrides w: 'C' with w
    // 0 still gives 24 with error 13. 'B' depends on the direction: error 16 when receiving, -1
    // when sending.
    const Case cases[] = {
        {0x20, 0, true, {21, 0}},  {0x20, 1, true, {22, 1}},   {0x40, 1, true, {22, -1}},
        {0x20, -1, true, {23, 1}}, {'A', 1, true, {24, 11}},   {'B', 1, true, {22, 16}},
        {'C', 0, true, {24, 13}},  {'H', 1, true, {24, 15}},   {'I', 1, true, {24, 98}},
        {0x20, 0, false, {31, 0}}, {0x20, 1, false, {32, 1}},  {'B', 1, false, {32, -1}},
        {'C', 1, false, {34, 13}}, {0x20, -1, false, {33, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "byte " << int(c.byte) << " w " << c.w << " receiving " << c.receiving);
        // Two steps: the byte and direction give an error code, then that code with w and the
        // direction gives the notice. With 0x20 and w 0 the error comes out as 0, though the same
        // byte gives 1 for other ends.
        EXPECT_EQ(soundport::ended_notice(soundport::ended_byte_error(c.byte, c.receiving), c.w, c.receiving),
                  c.want);
    }
    // Statuses 401, 403 and 503 give 11, 15 and 16, the same codes that the bytes 'A', 'H' and 'B'
    // give a receiver above.
    const std::pair<int32_t, int32_t> statuses[] = {{-1, 10},  {400, 10}, {401, 11}, {403, 15},
                                                    {404, 97}, {500, 97}, {503, 16}, {302, 1}};
    for (auto [status, error] : statuses) EXPECT_EQ(soundport::info_status_error(status), error) << status;
}

// Fake sessions: the messages a session posts, delivered through the
// control's dispatcher, move sessionStatus and fire the notices.
TEST(SoundPortSessionNotices, PostedSessionMessagesMoveTheStatusAndFireNotices) {
    using namespace soundport;
    struct Step {
        uint32_t message;
        intptr_t w;
        int32_t status_after;
        std::vector<int64_t> event;
    };
    // The steps share one control, so their order matters. Status 10 is receiving only, 11 sending
    // only, 12 both and 13 neither. The last step ends a sending session that is already over: the
    // status stays 13, yet the notice still fires.
    const Step steps[] = {
        {WM_SP_RECV_STARTED, 0, 10, {1, 20, 0}}, {WM_SP_SEND_STARTED, 0, 12, {1, 30, 0}},
        {WM_SP_RECV_ENDED, 0, 11, {1, 21, 0}},   {WM_SP_RECV_STARTED, 0, 12, {1, 20, 0}},
        {WM_SP_SEND_ENDED, 1, 10, {1, 32, -1}},  {WM_SP_RECV_ENDED, 1, 13, {1, 22, -1}},
        {WM_SP_SEND_ENDED, 0, 13, {1, 31, 0}},
    };
    Control t;
    Recorder rec;
    uint32_t cookie = 0;
    ASSERT_EQ(t.ctrl.advise(&rec, &cookie), kOk);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.message);
        // Without this the wait below would be satisfied at once by the previous step's event.
        rec.events.clear();
        ASSERT_EQ(t.dispatcher.post(s.message, platform::thread::Param(s.w)),
                  platform::thread::PostResult::kPosted);
        // The posted message is handled on this thread, inside pump; nothing fires before it runs.
        ASSERT_TRUE(t.dispatcher.pump(std::chrono::seconds(10), [&] { return !rec.events.empty(); }));
        EXPECT_EQ(rec.events.front(), s.event);
        EXPECT_EQ(t.get(1).integer(), s.status_after);
    }
    // A level notice: notice and error packed in wparam, the level in lparam.
    rec.events.clear();
    ASSERT_EQ(t.dispatcher.post(WM_SP_POWER_LEVEL, pack_power_notice(51, 12), 0),
              platform::thread::PostResult::kPosted);
    ASSERT_TRUE(t.dispatcher.pump(std::chrono::seconds(10), [&] { return !rec.events.empty(); }));
    // The event carries the notice, the level and then the error, so the two values packed
    // together arrive with the level between them.
    EXPECT_EQ(rec.events.front(), (std::vector<int64_t>{4, 51, 0, 12}));
    // Seconds and hundredths become milliseconds: 1000000 * 1000 + 25 * 10.
    EXPECT_EQ(time_notice_msec(1000000, 25), 1000000250);
}

// Gives each test an empty registry in a temporary directory. The member order matters: the
// directory must exist before the variable names it, and the variable must be set before the
// library loads. Destruction runs the other way, so the library goes first and the directory last.
class SoundPortModule : public ::testing::Test {
  protected:
    platform::testing::TempDir dir_{"soundport-registry"};
    ScopedEnv env_{"HALVI_REGISTRY", dir_.path().c_str()};
    platform::module::Module library_ = platform::module::Module::load(SOUNDPORT_LIBRARY);

    Result call(const char* name) {
        // A missing export becomes an ordinary failed result instead of a call through a null
        // pointer.
        auto* f = library_.function<RegisterServerFn>(name);
        return f ? f() : kUnexpected;
    }
    bool class_key_exists() {
        Key k;
        // The open returns an error value, hence the negation. A key that fails to open for
        // whatever reason counts as absent.
        return !Key::open(Root::machine(),
                          std::string(kClassesRoot) + "\\CLSID\\" + soundport::kSoundPortClassId, k);
    }
};

TEST_F(SoundPortModule, RegistersCreatesByIdAndProgIdAndUnregistersWithoutTrace) {
    ASSERT_TRUE(library_) << library_.error();
    ASSERT_EQ(call(kRegisterServer), kOk);
    const Root root = Root::machine();
    Key server, misc;
    const std::string ctl = std::string(kClassesRoot) + "\\CLSID\\" + soundport::kSoundPortClassId;
    ASSERT_FALSE(Key::open(root, ctl + "\\InprocServer32", server));
    // The registered path must be the full one with symbolic links resolved, whatever form the
    // build passed in.
    EXPECT_EQ(std::filesystem::path(server.query_string("").value_or("")),
              std::filesystem::canonical(SOUNDPORT_LIBRARY));
    EXPECT_EQ(server.query_string("ThreadingModel"), "Apartment");
    ASSERT_FALSE(Key::open(root, ctl + "\\MiscStatus\\1", misc));
    EXPECT_EQ(misc.query_string(""), "132497");  // 0x20591
    // The property page lives apart from this library: no class is written for it.
    Key page;
    // True here means that the open failed, which is the wanted outcome.
    EXPECT_TRUE(Key::open(root, std::string(kClassesRoot) + "\\CLSID\\" + soundport::kSoundPortPageClassId, page));
    EXPECT_TRUE(Key::open(root, std::string(kClassesRoot) + "\\" + soundport::kSoundPortPageProgId, page));

    for (const char* name : {soundport::kSoundPortClassId, soundport::kSoundPortProgId}) {
        SCOPED_TRACE(name);
        // Declared before obj, so the object is released while its dispatcher still exists. Both
        // are gone before the library is unregistered below.
        platform::thread::HeadlessDispatcher d;
        Instance obj;
        std::string why;
        ASSERT_EQ(create_instance(root, name, d, obj, &why), kOk) << why;
        Variant v;
        // Reading moduleVersion shows that the created object really answers as the control.
        ASSERT_EQ(obj->invoke(3, InvokeKind::kGet, {}, &v), kOk);
        EXPECT_EQ(v.integer(), 2000);
    }

    ASSERT_EQ(call(kUnregisterServer), kOk);
    std::vector<std::string> keys;
    walk(root, "", keys);
    // Parent keys that other classes would share may stay behind; anything else, including a key
    // beneath them, counts as a leftover.
    const std::set<std::string> containers = {"SOFTWARE", "SOFTWARE\\Classes", "SOFTWARE\\Classes\\CLSID",
                                              "SOFTWARE\\Classes\\TypeLib"};
    for (const auto& k : keys) EXPECT_TRUE(containers.count(k)) << "left behind: " << k;
}

// The type library's description: its seven enumerations with their members
// (the error codes those of the control's texts), and a help string for every
// member, the Japanese word for property or method before its name.
TEST(SoundPortTypeLibrary, EnumerationsAndHelpStrings) {
    // The order is checked as well as the names, because the lookups below use fixed positions: 3
    // for the errors, 1 for the session notices, 5 for the AVI options.
    std::vector<std::string> names;
    for (const auto& e : soundport::soundport_enumerations()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"tagQvaudioSessionStat", "tagQvaudioNoticeSession",
                                                "tagQvaudioNoticePower", "tagQvaudioError", "tagQvaudioAviSupport",
                                                "tagQvaudioAviOption", "tagQvaudioServerOption"}));
    const auto& errors = soundport::soundport_enumerations()[3].members;
    // Must stop the test on a mismatch, since the loop indexes both tables with one counter.
    ASSERT_EQ(errors.size(), std::size(soundport::kQvaudioErrorTexts));
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].value, soundport::kQvaudioErrorTexts[i].code);
    const auto& notices = soundport::soundport_enumerations()[1].members;
    EXPECT_EQ(notices.front().value, soundport::qvaudioNoticeSessionStartReceiving);
    EXPECT_EQ(notices.back().value, soundport::qvaudioNoticeSessionRejectSending);
    EXPECT_EQ(soundport::soundport_enumerations()[5].members.back().value, 4);  // Safe2GBCheck

    for (const auto& m : soundport::soundport_type_library()) {
        const std::string help = soundport::soundport_member_help(m);
        EXPECT_TRUE(help.ends_with(std::string(" ") + m.name)) << help;
        // Both property kinds take the property word; every other kind counts as a method.
        const bool property = m.kind == MemberKind::kProperty || m.kind == MemberKind::kReadOnlyProperty;
        EXPECT_TRUE(help.starts_with(property ? "プロパティ" : "メソッド")) << help;
    }
    EXPECT_STRNE(soundport::kSoundPortDispatchHelp, soundport::kSoundPortEventsHelp);
}

TEST_F(SoundPortModule, TypeLibraryFailureRegistersNoClass) {
    ASSERT_TRUE(library_) << library_.error();
    // A plain file where the type library keys go: they cannot be written.
    std::filesystem::create_directories(dir_.path() / "software" / "classes");
    // The lower-case path is where the test registry keeps SOFTWARE\Classes\TypeLib; under another
    // spelling the file would block nothing.
    std::ofstream(dir_.path() / "software" / "classes" / "typelib") << "in the way\n";
    EXPECT_EQ(call(kRegisterServer), kRegistrationTypeLibrary);
    // A failed registration must not leave a class that could be found but has no type library.
    EXPECT_FALSE(class_key_exists());
}

// The MD5 exports against md5sum and openssl's apr1 password hash.
TEST_F(SoundPortModule, Md5ExportsAgreeWithMd5sumAndOpenssl) {
    NVR_REQUIRE_TOOL("md5sum");
    NVR_REQUIRE_TOOL("openssl");
    ASSERT_TRUE(library_) << library_.error();
    // Stands for the library's own context type, which this test doesn't know. It must be at least
    // as large and as strictly aligned as that type, because init and update write into it.
    struct Ctx {
        alignas(16) unsigned char bytes[256];
    };
    // Lookup by name can't check a signature, so these types must match the exports exactly. The
    // last two exports are only checked for presence.
    auto* init = library_.function<void(void*)>("ap_MD5Init");
    auto* update = library_.function<void(void*, const unsigned char*, unsigned int)>("ap_MD5Update");
    auto* final = library_.function<void(unsigned char*, void*)>("ap_MD5Final");
    auto* encode =
        library_.function<void(const unsigned char*, const unsigned char*, char*, size_t)>("ap_MD5Encode");
    ASSERT_TRUE(init && update && final && encode && library_.function<void>("ap_to64") &&
                library_.function<void>("ap_cpystrn"));
    const std::string text = "user:HALVINVR:パスワード";
    Ctx ctx;
    unsigned char digest[16];
    init(&ctx);
    // Fed in two pieces, "user:" and the rest, so that the context has to carry a partial block
    // between calls. Lengths are in bytes, not characters.
    update(&ctx, reinterpret_cast<const unsigned char*>(text.data()), 5);
    update(&ctx, reinterpret_cast<const unsigned char*>(text.data()) + 5, unsigned(text.size() - 5));
    final(digest, &ctx);
    char hex[33];
    // Each call writes two digits and a terminator, which the next call overwrites; the last one
    // lands in hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // printf '%s' adds no newline, which would change the digest. The text must contain no single
    // quote, or the shell command would break.
    const std::string want = platform::testing::run("printf '%s' '" + text + "' | md5sum");
    // md5sum prints a file name after the 32 digits.
    EXPECT_EQ(want.substr(0, 32), hex);

    char hash[120];
    encode(reinterpret_cast<const unsigned char*>("pw"), reinterpret_cast<const unsigned char*>("s"), hash,
           sizeof hash);
    // The salt is fixed to the one given to encode; openssl would otherwise pick a random one and
    // the hashes would differ.
    std::string apr1 = platform::testing::run("openssl passwd -apr1 -salt s pw");
    while (!apr1.empty() && apr1.back() == '\n') apr1.pop_back();
    EXPECT_EQ(std::string(hash), apr1);
}
