// The reply record of the configuration pages (see admin_reply_message.h).
#include "nvr/viewer/config/view/admin_reply_message.h"

#include "nvr/viewer/model/admin/admin_client.h"

// Holds one counted reference on the server record from constructor to destructor, so the record
// stays valid while the reply waits.
AdminReplyMessage::AdminReplyMessage(Admin_ServerRecord* record_in, void* argument_in, int32_t kind_in,
                                     int32_t value_in, NvrDocument* doc)
    : record(record_in), argument(argument_in), kind(kind_in), value(value_in), document(doc) {
    if (record) record->AddRef();
}

AdminReplyMessage::~AdminReplyMessage() {
    if (record) record->Release();
}

// A null record counts as closing, so after false a handler can use the record.
bool AdminReplyMessage::IsClosing() const {
    return record == nullptr || record->IsClosing();
}
