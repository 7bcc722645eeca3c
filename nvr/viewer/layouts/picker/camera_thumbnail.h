// CameraThumbnail: one camera of a zone in the camera picker, the icon an operator drags onto a
// layout. It holds the camera, its location and zone, and the camera's thumbnail decoded once for
// a 60 x 45 picture (the placeholder picture when there is none or it does not decode). The layout
// slate reads the camera, location and zone from the dragged icon. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nvr/viewer/foundation/slate/icon.h"

class Camera;
class Location;
class SaJpeg;
class Zone;

// The picture and its caption.
inline constexpr int32_t kThumbnailWidth = 60;
inline constexpr int32_t kThumbnailHeight = 45;
// The placeholder picture of a camera without a thumbnail.
inline constexpr uint32_t kThumbnailPlaceholderPicture = 869;
// The name's faces: the default one and the Japanese one.
inline constexpr uint32_t IDS_PICKER_FONT_FACE = 385;
inline constexpr uint32_t IDS_PICKER_JAPANESE_FACE = 387;

class CameraThumbnail : public Icon {
  public:
    static constexpr uint16_t kClassId = 2303;
    static constexpr uint32_t kStyle = 160;  // dragged out of the slate, with a context menu

    CameraThumbnail(SaSlateCore* slate, const SaRect& bounds, IconGroup* parent, Camera* camera,
                    Location* location, Zone* zone);
    ~CameraThumbnail() override;

    uint16_t classId() const override { return kClassId; }
    uint32_t GetStyle() override { return kStyle; }
    std::u16string GetTypeName() override { return u"CameraThumbnail"; }
    // "location: zone: name" (a Qt tip shows "&" as written, so nothing is doubled).
    std::u16string GetToolTipText() override;
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;

    Camera* GetCamera() const { return camera_; }
    Location* GetLocation() const { return location_; }
    Zone* GetZone() const { return zone_; }
    bool HasPicture() const { return picture_ != nullptr; }
    // The camera's name as shown, and whether the default-language name was chosen.
    std::u16string DisplayName(bool& defaultLanguage) const;

  private:
    Camera* camera_;
    Location* location_;
    Zone* zone_;
    std::unique_ptr<SaJpeg> picture_;
};
