// The one text of a failed administration request the configuration pages show: a prefix
// naming the storage server (string 464 for detail requests, 128 for saves; left out without a
// server) and the reason by completion kind: for an HTTP failure 469 (no answer or 500), 468
// (401), 465 (505) or 470 with the status; for a result code of the engine its own text
// (1000 + code) for the 18 codes there are, 473 with the code above; 474 with the code for
// anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// `server_name`: the storage server's display name, none when the request had no server.
std::u16string CFG_AdminRequestErrorText(uint32_t prefix_id, const std::optional<std::u16string>& server_name,
                                         int32_t kind, int32_t code);

// The box of a failed schedule request: 587 (%1 day text, %2 camera, %3 server) when a camera
// is named, else 589 (%1 server, %2 day text); then the reason as above.
std::u16string CFG_ScheduleErrorText(uint32_t message_id, const std::u16string& day_text,
                                     const std::u16string& camera_name, const std::u16string& server_name,
                                     int32_t kind, int32_t code);
