// A program that takes its command line as MotionSetup does: the text is
// joined, the password values are overwritten in the arguments, the line is
// read into the connection record. It prints what it read (the password's
// length only) and waits for its standard input to close, so that a test can
// look at /proc/<pid>/cmdline meanwhile.
#include <cstdio>
#include <string>

#include "platform/cmdline/cmdline.h"
#include "platform/text/utf.h"
#include "tools/motionsetup/core/ms_app.h"
#include "tools/motionsetup/core/tests/ms_test_app_host.h"

int main(int argc, char** argv) {
    const std::u16string line = platform::cmdline::Join(argc, argv);
    platform::cmdline::ScrubPasswordArguments(argc, argv, {kMsPasswordOptions, false, true});
    ms_test::NoWindows windows;
    CMotionSetupApp app(windows, ".");
    if (!app.ParseCommandLine(line)) {
        std::printf("unusable\n");
    } else {
        const CKxsHost& h = *app.host();
        std::printf("host=%s port=%d user=%s password-bytes=%zu solo=%d\n",
                    platform::text::utf16_to_utf8(h.host()).c_str(), h.port(),
                    platform::text::utf16_to_utf8(h.user()).c_str(),
                    platform::text::utf16_to_utf8(h.password()).size(), app.solo() ? 1 : 0);
    }
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
