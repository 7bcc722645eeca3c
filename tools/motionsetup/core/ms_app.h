// CMotionSetupApp, the toolkit-free half of MotionSetup's application object:
// the language file, the recording self-test, the command line into the
// connection record, the duplicate rule and the exit code. What needs windows
// (finding and raising a window by its title, creating and closing the main
// window) goes through MS_AppHost, which the Qt program implements.
//
// Exit codes: 255 for an unusable command line (an empty one included) and
// after a fatal error closed the tool, 254 when another instance shows the
// camera; with "-solo" neither ends the tool, which runs unconnected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/ui/ui_services.h"
#include "tools/lib/common/tool_command_line.h"
#include "tools/motionsetup/core/ms_host.h"

inline constexpr int kExitDuplicate = 254;
inline constexpr int kExitUnusable = 255;

// The password options of MotionSetup's command line, for platform/cmdline's
// mask and scrub (case counts, the C runtime's tokens).
extern const std::span<const std::string_view> kMsPasswordOptions;
// MotionSetup's option table.
extern const std::span<const ToolOption> kMsOptions;

// What the application object needs of the window system.
class MS_AppHost {
  public:
    virtual ~MS_AppHost() = default;
    // The visible top-level window whose title is exactly `title` (case
    // included); nullptr when there is none.
    virtual platform::ui::WindowHandle FindVisibleWindow(std::u16string_view title) = 0;
    // Brings the window to the front, restored.
    virtual void ActivateWindow(platform::ui::WindowHandle window) = 0;
    // Posts the window a close request.
    virtual void PostClose(platform::ui::WindowHandle window) = 0;
    // Creates the document, frame and view and shows the main window; with
    // `solo` the menu keeps Connect and Disconnect. False ends the start-up.
    virtual bool CreateMainWindow(bool solo) = 0;
    // Posts the main window a close request.
    virtual void CloseMainWindow() = 0;
};

class CMotionSetupApp {
  public:
    // `program_folder`: where the language file is looked for.
    CMotionSetupApp(MS_AppHost& host, std::filesystem::path program_folder);

    // The start-up: language, self-test, command line (the arguments after
    // the program's name as one text), duplicate check, main window. False
    // ends the program with ExitInstance's code.
    bool InitInstance(std::u16string command_line);
    // Closes the companion window (string 61212 and two blanks) unless the
    // code is 254; the exit code.
    int ExitInstance();

    // Steps of the start-up, on their own for the tests.
    // The language of `lang` from the program folder: kept when it passes its check, else
    // unloaded and 61306 shown; a missing file changes nothing.
    void LoadLanguage(uint32_t lang);
    // Writes the sample frame into a test video in the temporary folder and
    // reads it back; the file is removed whatever happens. True when both worked.
    static bool RunRecordingSelfTest(const std::filesystem::path& folder);
    bool ParseCommandLine(std::u16string_view line);
    // The option's value by MotionSetup's table; false when missing or empty.
    static bool GetCommandLineOption(const ToolCommandLine& line, std::u16string_view option, std::u16string& out);
    // 1 when a running instance shows the same camera (it is raised, or its
    // companion window is).
    int CheckRedundant();
    // After a fatal error: nothing with "-solo" (0); otherwise the exit code
    // 255 when asked, a close request to the main window, 1.
    int CloseTool(bool set_exit_code);

    bool IsLocalizedResourceLoaded() const { return language_loaded_; }
    bool solo() const { return solo_; }
    bool launcher() const { return launcher_; }
    int exit_code() const { return exit_code_; }
    bool recording_available() const { return recording_available_; }
    uint32_t language() const { return language_; }
    const CKxsHost* host() const { return host_record_.get(); }
    // "Motion Detection Setting Tool - <host>": the main window's title while connected.
    static std::u16string ConnectedTitle(std::u16string_view host);
    // The companion's title: string 61212 and two blanks.
    static std::u16string CompanionTitle();

  private:
    MS_AppHost& host_;
    const std::filesystem::path folder_;
    bool solo_ = false;
    bool launcher_ = false;
    int exit_code_ = 0;
    std::unique_ptr<CKxsHost> host_record_;
    bool recording_available_ = true;
    uint32_t language_ = 0;
    bool language_loaded_ = false;
};
