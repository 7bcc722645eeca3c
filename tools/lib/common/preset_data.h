// CPresetData: one camera preset as the camera tools keep it: number, the
// names in both languages, a reserved value and seven optional values (camera,
// pan, tilt, zoom, then three handed on as backlight, focus mode and focus
// value), each with a flag saying whether it is present.
#pragma once

#include <cstdint>
#include <string>

class CPresetData {
  public:
    // An optional value: present or not.
    struct Field {
        bool present = false;
        int32_t value = 0;
        void Set(int32_t v) {
            present = true;
            value = v;
        }
    };

    CPresetData() = default;
    virtual ~CPresetData() = default;

    // Both names empty, every flag, value, the number and the reserved value 0.
    void Reset() { *this = CPresetData(); }

    // Each writes the value to *out only when it is present, and answers whether it is.
    bool GetPan(int32_t* out) const { return Get(pan, out); }
    bool GetTilt(int32_t* out) const { return Get(tilt, out); }
    bool GetZoom(int32_t* out) const { return Get(zoom, out); }

    int32_t number = 0;       // 1 to 20
    std::string name;         // UTF-8
    std::string second_name;  // the preset's Japanese name
    int32_t reserved = 0;
    Field camera, pan, tilt, zoom;
    Field value5, value6, value7;  // backlight, focus mode, focus value

  private:
    static bool Get(const Field& f, int32_t* out) {
        if (f.present && out) *out = f.value;
        return f.present;
    }
};
