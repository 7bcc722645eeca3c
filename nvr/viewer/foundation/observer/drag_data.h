// DragData: the record that travels with the drag of an icon out of a slate.
// The slate that starts the drag makes and owns it and hands it by pointer to
// the windows under the cursor; the target sets `accepted` to take a drop.
// It is persistent only by class: it writes nothing, and reading clears it.
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "platform/ui/ui_services.h"

inline constexpr int32_t DRAG_STATE_NEW = 0;
inline constexpr int32_t DRAG_STATE_ENTER = 1;
inline constexpr int32_t DRAG_STATE_OVER = 2;
inline constexpr int32_t DRAG_STATE_LEAVE = 3;

// The cross, as the drag's system cursor.
inline constexpr int32_t DRAG_CURSOR_CROSS = 32515;

struct DragPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const DragPoint&) const = default;
};

class DragData : public Pobject {
  public:
    static constexpr uint16_t kClassId = 29143;

    explicit DragData(Pobject* payload);
    explicit DragData(ObjInputStream& in);

    uint16_t classId() const override { return kClassId; }
    // Writes nothing.
    void write(ObjOutputStream& out) override;
    // Reads nothing; clears accepted, target window, reserved and state.
    Pobject* read(ObjInputStream& in) override;
    // What is dragged (the icon).
    Pobject* payload() const { return payload_; }

    bool accepted = false;
    DragPoint current;                                  // the cursor in the target window
    DragPoint previous;                                 // `current` before the last move
    platform::ui::WindowHandle targetWindow = nullptr;  // the window under the cursor
    int32_t reserved = 0;
    int32_t state = DRAG_STATE_NEW;
    bool systemCursor = true;
    int32_t cursorId = DRAG_CURSOR_CROSS;

  private:
    void clear();

    Pobject* payload_ = nullptr;
};
