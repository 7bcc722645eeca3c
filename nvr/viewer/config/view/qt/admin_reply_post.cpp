// Administration replies posted to the pages (see admin_reply_post.h).
#include "nvr/viewer/config/view/qt/admin_reply_post.h"

#include <memory>

#include "nvr/viewer/model/admin/admin_client.h"
#include "platform-qt/posted_message.h"

// Carries an administration reply to a page's window as a message payload: the record is moved
// into the message, which then owns it, and the handler borrows it back by type. Without an owner
// the server record is null.
int CFG_PostAdminReply(platform::ui::WindowHandle target, uint32_t message, Admin_Connect* owner,
                       void* argument, int32_t kind, int32_t value, NvrDocument* doc) {
    auto reply = std::make_unique<AdminReplyMessage>(owner ? owner->GetServerRecord() : nullptr, argument,
                                                     kind, value, doc);
    (void)platform::qt::post_message(target, message, 0, 0, platform::thread::make_payload(std::move(reply)));
    return 1;
}

AdminReplyMessage* CFG_AdminReplyOf(const platform::thread::Message& message) {
    return message.payload_as<AdminReplyMessage>();
}
