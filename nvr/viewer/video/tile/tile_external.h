// What a video tile starts outside the viewer: the camera administration viewer and the external
// camera viewer (command lines as argument vectors, started without a shell), and the cameras' web
// pages (URLs). Command lines carry the "-pwh" password form and are never logged.
//
// EncodePasswordForViewer gives the "-pwh" form. TileLaunch() holds an injectable starter and
// opener; the defaults: posix_spawn without a shell, and KXC_OpenWebPage (http and https only,
// through the UI services' browser launcher, QDesktopServices in the Qt layer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The "-pwh" text of a password (two hexadecimal digits of (NOT c) AND 0x7F per UTF-16 unit).
std::u16string EncodePasswordForViewer(std::u16string_view password);

// The administration viewer: program, then -vh -vp -ch -cp -ah -ap -user -pwh, each switch
// directly followed by its value.
std::vector<std::u16string> AdminViewerCommand(const std::u16string& program, const std::u16string& host,
                                               const std::u16string& video_port, const std::u16string& control_port,
                                               const std::u16string& port, const std::u16string& user,
                                               const std::u16string& password);
// The external viewer "<folder>/WatchDesk.exe": -hh -hp [-ah -ap] -user -pwh; the audio switches only
// for a camera type that offers audio.
std::vector<std::u16string> WatchDeskCommand(const std::u16string& folder, const std::u16string& host,
                                             const std::u16string& port, const std::u16string& user,
                                             const std::u16string& password, bool audio);
// "http://host:port/<language>/OpsPage.html" by the UI language id (1041 "ja", 1028 "zh", 1031
// "de", 1034 "es", 1036 "fr", 1040 "it", any other "en").
std::u16string SonyWebPageUrl(const std::u16string& host, const std::u16string& port, uint32_t language);
// The same language folder with the camera's start page: "http://host:port/<language>/index.html".
std::u16string SonySetupPageUrl(const std::u16string& host, const std::u16string& port, uint32_t language);
// The desktop user's interface language for the camera's web page, as the language id the page
// table knows: the language of the first set of LC_ALL, LC_MESSAGES and LANG ("de_DE.UTF-8" is
// German) gives 1028 zh, 1031 de, 1034 es, 1036 fr, 1040 it or 1041 ja, anything else (or nothing
// set) 1033. The viewer's own strings keep their narrower choice (Japanese or English).
uint32_t WebPageUiLanguage();
std::u16string AxisWebPageUrl(const std::u16string& host, const std::u16string& port);
std::u16string CameraRootPageUrl(const std::u16string& host, const std::u16string& port);

// Starting programs and opening pages; tests put recorders in their place. The defaults start
// the program with posix_spawn (no shell, nothing logged) and hand a web address to the UI
// services' browser launcher (KXC_OpenWebPage: http and https only; the Qt layer opens it with
// the desktop's browser, without a shell). UI thread. Each answers whether the start succeeded
// (failures are not reported to the operator).
struct TileLaunchers {
    std::function<bool(const std::vector<std::u16string>& argv)> start_program;
    std::function<bool(const std::u16string& url)> open_url;
};
TileLaunchers& TileLaunch();
// The default program starter: argv[0] is the program's path.
bool StartProgramNoShell(const std::vector<std::u16string>& argv);
