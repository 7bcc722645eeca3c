// The camera picker's thumbnail icon.
#include "nvr/viewer/layouts/picker/camera_thumbnail.h"

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/master_server_list.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform/text/locale.h"

namespace {

uint32_t UiLanguage() {
    // The language chosen in the application comes first; the system's is used only when there is
    // no application object.
    if (CCanvasUIApp* app = GetCanvasUIApp()) return app->GetUILanguage();
    return platform::text::system_ui_language();
}

}  // namespace

CameraThumbnail::CameraThumbnail(SaSlateCore* slate, const SaRect& bounds, IconGroup* parent, Camera* camera,
                                 Location* location, Zone* zone)
    : Icon(slate, bounds, parent), camera_(camera), location_(location), zone_(zone) {
    // picture_ stays null on this path, and also when decoding fails below, and Draw takes that as
    // the sign to show the placeholder.
    if (camera_ == nullptr || !camera_->GetThumbnail().HasPicture()) return;
    const std::vector<uint8_t>& bytes = camera_->GetThumbnail().GetData();
    auto picture = std::make_unique<SaJpeg>(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()), true);
    // Decoded once here for the thumbnail width, so that painting does not have to decode again.
    if (picture->Decode(kThumbnailWidth, 0, false)) picture_ = std::move(picture);
}

CameraThumbnail::~CameraThumbnail() = default;

std::u16string CameraThumbnail::DisplayName(bool& defaultLanguage) const {
    defaultLanguage = true;
    if (camera_ == nullptr) return {};
    std::u16string name;
    // A result of 1 stands for the default-language name; Draw picks the font face by this flag.
    defaultLanguage = GetCameraDisplayName(UiLanguage(), *camera_, name) == 1;
    return name;
}

std::u16string CameraThumbnail::GetToolTipText() {
    bool defaultLanguage = true;
    // A missing location or zone leaves its part empty but keeps the separators, so a camera
    // "Door" without both reads ": : Door".
    std::u16string text = location_ ? location_->GetName() : std::u16string();
    text += u": ";
    if (zone_) text += zone_->GetName();
    text += u": ";
    text += DisplayName(defaultLanguage);
    return text;
}

void CameraThumbnail::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    (void)clip, (void)flag;
    const SaRect r = GetBounds();
    const SaRect picture{r.left, r.top, r.left + kThumbnailWidth, r.top + kThumbnailHeight};
    if (picture_) {
        picture_->Draw(dc, picture);
    } else {
        dc.DrawPicture(SaPoint{r.left, r.top}, kThumbnailPlaceholderPicture);
    }
    bool defaultLanguage = true;
    const std::u16string name = DisplayName(defaultLanguage);
    // Starts from the dc's current font and replaces face, size and weight; the text colour is not
    // set here, so it is the one the slate selected for the whole drawing.
    SaFont font = dc.GetFont();
    font.face = CUI_Strings().get_wide(defaultLanguage ? IDS_PICKER_FONT_FACE : IDS_PICKER_JAPANESE_FACE);
    font.pointSize = 8;
    font.weight = 400;
    const SaFont old = dc.SelectFont(font);
    // The caption takes the strip below the picture, as wide as the picture and ending one pixel
    // above the icon's bottom edge; a longer name is cut with an ellipsis.
    dc.DrawText(SaRect{r.left, r.top + kThumbnailHeight, r.left + kThumbnailWidth, r.bottom - 1}, name,
                SA_DT_SINGLELINE | SA_DT_VCENTER | SA_DT_LEFT | SA_DT_NOPREFIX | SA_DT_END_ELLIPSIS);
    // The next icon is drawn with the same dc, so the slate's font has to be back in place.
    dc.SelectFont(old);
}
