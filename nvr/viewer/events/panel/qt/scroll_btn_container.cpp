/*
 * Turns the command messages posted by the scroll buttons into calls of the route given at
 * construction.
 */
#include "nvr/viewer/events/panel/qt/scroll_btn_container.h"

#include "nvr/viewer/foundation/toolkit/qt/repeat_bitmap_button.h"
#include "platform-qt/posted_message.h"

ScrollBtnContainer::ScrollBtnContainer(QWidget* parent, CommandRoute route)
    : QWidget(parent), route_(std::move(route)) {}

void ScrollBtnContainer::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (!posted) return QWidget::customEvent(event);
    const platform::thread::Message& m = posted->message();
    // Other posted messages are dropped here, and so are commands when the route is empty.
    if (m.message == NVR_WM_COMMAND && route_) route_(static_cast<uint32_t>(m.wparam));
}
