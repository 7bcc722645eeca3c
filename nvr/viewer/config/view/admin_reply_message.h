// AdminReplyMessage: what an administration callback hands a configuration page: the
// connection's server record (one reference, taken here and given back by the destructor),
// the request's second context, the completion kind and detail, and the reply document (freed
// with the record). It travels as a posted message's payload, so it is freed on every path:
// by the handler, with a message its target never received, or at once when the post fails.
#pragma once

#include <cstdint>

#include "nvr/lib/recording/document/document.h"

class Admin_ServerRecord;

struct AdminReplyMessage {
    // Takes a reference on `record` (may be null) and the document.
    AdminReplyMessage(Admin_ServerRecord* record, void* argument, int32_t kind, int32_t value,
                      NvrDocument* doc);
    ~AdminReplyMessage();
    AdminReplyMessage(const AdminReplyMessage&) = delete;
    AdminReplyMessage& operator=(const AdminReplyMessage&) = delete;

    // The connection is gone (or was never there): what it answered is out of date.
    bool IsClosing() const;

    Admin_ServerRecord* const record;
    void* const argument;
    const int32_t kind;
    const int32_t value;
    NvrDocumentPtr document;
};
