// nvr_Cursor: one cursor, a system cursor (by its Windows id, SA_IDC_*) or
// one of the program's own (by resource id, SA_CURSOR_*), as the slate
// window maps them. UI thread only.
#pragma once

#include <QCursor>
#include <cstdint>
#include <optional>

class QWidget;

class nvr_Cursor {
  public:
    struct System {
        int32_t id;
    };

    nvr_Cursor() = default;
    // The program's cursor `resourceId`.
    explicit nvr_Cursor(int32_t resourceId);
    // The system cursor `id.id`.
    explicit nvr_Cursor(System id);

    // Makes it the cursor shown over `window`; nothing without a cursor.
    void Set(QWidget* window) const;
    // Forgets the cursor.
    void Destroy() { cursor_.reset(); }
    bool IsValid() const { return cursor_.has_value(); }
    const std::optional<QCursor>& Cursor() const { return cursor_; }

  private:
    std::optional<QCursor> cursor_;
};
