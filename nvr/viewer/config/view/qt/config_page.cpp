// The configuration pages' base (see config_page.h).
#include "nvr/viewer/config/view/qt/config_page.h"

#include <QPalette>

#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "platform/ui/ui_services.h"

int CFG_MessageBox(const std::u16string& text, uint32_t type) {
    if (CCanvasUIApp* app = GetCanvasUIApp()) return app->ShowMessageBox(nullptr, text, type);
    return platform::ui::ui_services().message_box(text, u"", type);
}

CFG_ConfigPage::CFG_ConfigPage(uint32_t templateId, uint32_t titleId, QWidget* parent)
    : NVR_PropertyPage(templateId, 0, parent) {
    SetCaption(QString::fromStdU16String(CFG_String(titleId)));
    // What every control inherits; buttons and edits keep their own roles.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kCFG_PageColour);
    colours.setColor(QPalette::WindowText, kCFG_PageTextColour);
    setPalette(colours);
    setAutoFillBackground(true);
}
