// CMotionSetupApp (see ms_app.h).
#include "tools/motionsetup/core/ms_app.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "platform/resources/string_table.h"
#include "platform/text/utf.h"
#include "tools/lib/common/resource_message_box.h"
#include "tools/motionsetup/core/ms_avi_file.h"
#include "tools/motionsetup/core/ms_strings.h"

namespace {

using platform::ui::MB_ICONWARNING;
using platform::ui::MB_OK;

// Takes the tool from its command line to an open window or an exit code. InitInstance loads the
// language first, since the window titles come from the same string table, then runs the
// self-test, ParseCommandLine, CheckRedundant and the window's creation. Parsing fills
// host_record_, and the duplicate check builds the title it looks for from that record, so their
// order matters. With solo_ set, a failed parse or a duplicate drops the record and the start-up
// goes on. exit_code_ carries the result to ExitInstance.
constexpr std::string_view kPasswordNames[] = {"-pwc", "-ppwc"};

constexpr ToolOption kOptions[] = {
    {u"-solo"}, {u"-L"},           {u"-vh"},         {u"-hp"},         {u"-ph"},          {u"-pp"},
    {u"-puser", true}, {u"-ppwc", true}, {u"-user", true}, {u"-pwc", true}, {u"-adPath", true},
};

// The self-test's picture: SOI, the camera's APP0 ("KX", capture time
// 0x48233A32 at its bytes 16 to 19), an APP1 of length 10, EOI.
constexpr std::array<uint8_t, 82> kSampleFrame = [] {
    // Starts all zero, so only the bytes that matter are set. APP0 begins at 2 and its length
    // 0x003E is 62, so it ends at 2 + 2 + 62 = 66, where WriteFrame inserts its header.
    std::array<uint8_t, 82> f{};
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x3E, 0x4B, 0x58, 0x00, 0x01};
    for (size_t i = 0; i < sizeof head; ++i) f[i] = head[i];
    const uint8_t at18[] = {0x48, 0x23, 0x3A, 0x32, 0x01, 0x2C, 0x01, 0x08};
    for (size_t i = 0; i < sizeof at18; ++i) f[18 + i] = at18[i];
    const uint8_t at34[] = {0x03, 0x00, 0x00, 0xA0, 0x00, 0x78, 0x03, 0xCE};
    for (size_t i = 0; i < sizeof at34; ++i) f[34 + i] = at34[i];
    f[46] = 0x7D, f[47] = 0xE7, f[48] = 0x1D;
    // This APP1 has the same 12-byte size as the inserted frame header, so reading back works only
    // because the inserted one comes first.
    f[66] = 0xFF, f[67] = 0xE1, f[68] = 0x00, f[69] = 0x0A;
    f[80] = 0xFF, f[81] = 0xD9;
    return f;
}();

// "1" to "65535", digits only.
bool read_port(const std::u16string& text, int& port) {
    // Five digits keep v at 99999 or less, so the int cannot overflow. Leading zeros count as
    // digits: "00080" gives 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return false;
    int v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
    }
    if (v < 1 || v > 65535) return false;
    port = v;
    return true;
}

std::u16string string_of(uint32_t id) {
    return MS_Strings().get_wide(id);
}

}  // namespace

const std::span<const std::string_view> kMsPasswordOptions = kPasswordNames;
const std::span<const ToolOption> kMsOptions = kOptions;

// The host is held by reference and must outlive this object.
CMotionSetupApp::CMotionSetupApp(MS_AppHost& host, std::filesystem::path program_folder)
    : host_(host), folder_(std::move(program_folder)) {}

// CheckRedundant searches for exactly this text, so a change here also changes which windows count
// as duplicates.
std::u16string CMotionSetupApp::ConnectedTitle(std::u16string_view host) {
    return string_of(kMsStrToolName) + u" - " + std::u16string(host);
}

std::u16string CMotionSetupApp::CompanionTitle() {
    return string_of(kMsStrToolName) + u"  ";
}

void CMotionSetupApp::LoadLanguage(uint32_t lang) {
    // Keeps the requested language even when no file gets loaded; language_loaded_ tells whether
    // one is in use.
    language_ = lang;
    language_loaded_ = false;
    if (lang == 0 || lang == platform::resources::kLangEnglish) return;
    platform::resources::StringTable& table = MS_Strings();
    if (table.load_language_file(folder_, lang) != 0) return;  // none: silent
    if (table.get(kMsStrLanguageCheck) == kMsLanguageCheck) {
        language_loaded_ = true;
        return;
    }
    // The rejected file goes before anything else looks up a string in the shared table.
    table.unload_language_file();
    (void)ShowResourceMessageBox(nullptr, kMsStrLanguageInvalid, kMsStrAppTitle, MB_OK | MB_ICONWARNING);
}

bool CMotionSetupApp::RunRecordingSelfTest(const std::filesystem::path& folder) {
    std::string name = (folder / "qvfXXXXXX").string();
    // mkstemp creates the file to reserve its name. The writer opens it again by path, which is
    // why Create below needs kReplace: kExclusive refuses an existing file.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::close(fd);
    bool ok = false;
    {
        CMotionSetupAviWriteFile writer(name, 768, 576, 30);
        ok = writer.Create(platform::avi::AviWriter::Create::kReplace) &&
             writer.WriteFrame(kSampleFrame.data(), kSampleFrame.size(), 0, 0);
        // Close stands first so that it runs even after a failed write; the other way round, &&
        // would skip it.
        ok = writer.Close() && ok;
        CMotionSetupAviReadFile reader(name);
        const bool opened = reader.Open();
        std::vector<uint8_t> buffer(768 * 576 * 3 + 40, 0);
        size_t size = buffer.size();
        ok = ok && opened && reader.ReadFrame(0, buffer.data(), &size, nullptr);
    }
    // The test's file is not part of any later step.
    ::unlink(name.c_str());
    return ok;
}

bool CMotionSetupApp::GetCommandLineOption(const ToolCommandLine& line, std::u16string_view option,
                                           std::u16string& out) {
    return line.GetOption(option, out);
}

bool CMotionSetupApp::ParseCommandLine(std::u16string_view text) {
    if (text.empty()) return false;
    const ToolCommandLine line{std::u16string(text), kOptions};
    // Read before the refusals below, because InitInstance looks at solo_ after a failed parse. An
    // empty command line returns earlier and leaves it unchanged.
    solo_ = line.HasOption(u"-solo");
    launcher_ = line.HasOption(u"-L");

    std::u16string host, value;
    if (!GetCommandLineOption(line, u"-vh", host)) return false;
    if (host.find_first_of(u"[]") != std::u16string::npos) {
        (void)ShowResourceMessageBox(nullptr, kMsStrCommunicationError, kMsStrAppTitle, MB_OK | MB_ICONWARNING);
        return false;
    }
    int port = 0;
    if (!GetCommandLineOption(line, u"-hp", value) || !read_port(value, port)) {
        (void)ShowResourceMessageBox(nullptr, kMsStrPortRange, kMsStrToolName, MB_OK | MB_ICONWARNING);
        return false;
    }
    // From here on a refusal leaves a partly filled record behind, which InitInstance drops when
    // it continues in solo mode.
    host_record_ = std::make_unique<CKxsHost>(host, port);

    std::u16string proxy_host;
    // Without "-ph" the proxy port is not looked at, so a bad "-pp" alone does not stop the tool.
    if (GetCommandLineOption(line, u"-ph", proxy_host)) {
        int proxy_port = 0;
        // The finder never stops on "-ppwc" when asked for "-pp".
        if (!GetCommandLineOption(line, u"-pp", value) || !read_port(value, proxy_port)) {
            (void)ShowResourceMessageBox(nullptr, kMsStrPortRange, kMsStrToolName, MB_OK | MB_ICONWARNING);
            return false;
        }
        host_record_->SetProxy(proxy_host, proxy_port, true);
    }
    std::u16string proxy_user, proxy_password;
    // Needs both values, and an empty one counts as missing. The account is stored even when no
    // proxy was named.
    if (GetCommandLineOption(line, u"-puser", proxy_user) && GetCommandLineOption(line, u"-ppwc", proxy_password))
        host_record_->SetProxyAccount(proxy_user, proxy_password);

    std::u16string user, password;
    // A missing user or password refuses the line without a message, unlike a bad port.
    if (!GetCommandLineOption(line, u"-user", user) || !GetCommandLineOption(line, u"-pwc", password)) return false;
    host_record_->SetAccount(user, password);

    std::u16string path;
    host_record_->SetSettingPath(GetCommandLineOption(line, u"-adPath", path) ? path : u"admin");
    return true;
}

int CMotionSetupApp::CheckRedundant() {
    if (!host_record_) return 0;
    const platform::ui::WindowHandle shown = host_.FindVisibleWindow(ConnectedTitle(host_record_->host()));
    if (!shown) return 0;
    // The companion is looked for only once the main window is found, and is then raised in its
    // place.
    const platform::ui::WindowHandle companion = host_.FindVisibleWindow(CompanionTitle());
    host_.ActivateWindow(companion ? companion : shown);
    return 1;
}

int CMotionSetupApp::CloseTool(bool set_exit_code) {
    if (solo_) return 0;
    if (set_exit_code) exit_code_ = kExitUnusable;
    host_.CloseMainWindow();
    return 1;
}

bool CMotionSetupApp::InitInstance(std::u16string command_line) {
    LoadLanguage(platform::resources::user_language());
    // Every system this runs on records; only the self-test can say otherwise.
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    // Without a temporary folder the test is not run and recording counts as unavailable; the
    // start-up goes on either way.
    recording_available_ = !ec && RunRecordingSelfTest(temp);

    if (!ParseCommandLine(command_line)) {
        if (!solo_) {
            exit_code_ = kExitUnusable;
            return false;
        }
        host_record_.reset();
    }
    if (CheckRedundant()) {
        if (!solo_) {
            exit_code_ = kExitDuplicate;
            return false;
        }
        host_record_.reset();
    }
    return host_.CreateMainWindow(solo_);
}

int CMotionSetupApp::ExitInstance() {
    // After a duplicate the companion belongs to the other instance, which CheckRedundant has just
    // raised, so it must stay open.
    if (exit_code_ != kExitDuplicate)
        if (const platform::ui::WindowHandle companion = host_.FindVisibleWindow(CompanionTitle()))
            host_.PostClose(companion);
    return exit_code_;
}
