// The configuration pages' base (see config_page.h).
#include "nvr/viewer/config/view/qt/config_page.h"

#include <QPalette>

#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "platform/ui/ui_services.h"

// Shows the message boxes of the configuration pages, turns the answer to a save question into go
// on or stay, and gives a page its title and colours. The question is asked through the same
// message box function, which prefers the application's box and falls back to the UI services.
int CFG_MessageBox(const std::u16string& text, uint32_t type) {
    if (CCanvasUIApp* app = GetCanvasUIApp()) return app->ShowMessageBox(nullptr, text, type);
    return platform::ui::ui_services().message_box(text, u"", type);
}

int32_t CFG_AskToSave(uint32_t promptId, const std::function<void()>& save,
                      const std::function<void()>& discard) {
    const int answer = CFG_MessageBox(CFG_String(promptId), platform::ui::MB_YESNOCANCEL);
    if (answer == platform::ui::IDYES) {
        save();
        return 1;
    }
    if (answer == platform::ui::IDNO) {
        discard();
        return 1;
    }
    // Whatever is neither Yes nor No lands here, so neither callback has run and the page stays.
    return 0;
}

CFG_ConfigPage::CFG_ConfigPage(uint32_t templateId, uint32_t titleId, QWidget* parent)
    : NVR_PropertyPage(templateId, 0, parent) {
    SetCaption(QString::fromStdU16String(CFG_String(titleId)));
    // What every control inherits; buttons and edits keep their own roles.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kCFG_PageColour);
    colours.setColor(QPalette::WindowText, kCFG_PageTextColour);
    setPalette(colours);
    // A child widget does not paint its own Window colour unless auto fill is on.
    setAutoFillBackground(true);
}

