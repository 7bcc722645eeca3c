// Opening a camera's web page (see kxc_web_page.h).
#include "nvr/viewer/camera/kxc_web_page.h"

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "platform/ui/ui_services.h"

// Lets only http and https addresses reach the platform's URL opener; others are refused with
// false and a log line that leaves the address out.
bool KXC_OpenWebPage(std::u16string_view url) {
    if (!kxc_text::istarts_with(url, u"http://") && !kxc_text::istarts_with(url, u"https://")) {
        log_warn("KXC_OpenWebPage() - not a web address, not opened\n");
        return false;
    }
    return platform::ui::ui_services().open_url(url);
}
