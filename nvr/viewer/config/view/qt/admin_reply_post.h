// Administration replies on their way to a configuration page: the callback (on the
// connection's worker) wraps the reply in an AdminReplyMessage and posts it to the page's
// window, found by its handle, never by the page object, so a page that is gone costs nothing
// but the freeing of the record. The handler reads the record from the message.
#pragma once

#include <cstdint>

#include "nvr/viewer/config/view/admin_reply_message.h"
#include "platform/thread/message_queue.h"
#include "platform/ui/ui_services.h"

class Admin_Connect;

// Posts `message` (wparam and lparam 0) with a new record of the reply to `target`; any
// thread. 1: the document went with the record (freed with it when the post fails).
int CFG_PostAdminReply(platform::ui::WindowHandle target, uint32_t message, Admin_Connect* owner,
                       void* argument, int32_t kind, int32_t value, NvrDocument* doc);
// The record a posted message carries; null for a message without one.
AdminReplyMessage* CFG_AdminReplyOf(const platform::thread::Message& message);
