// The administration client's document writer: a whole request body by the
// document's type (the library's element writers in order, between one
// prologue and the closing tag) and the TRIGGER element of a trigger request,
// which the library leaves to the viewer.
#pragma once

#include <cstdint>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/writer.h"

// Writes `doc` with the action code (NvrAction: 0 writes no action
// attribute): general -> GENERAL; camsvr -> every CAMSVR with credentials
// encoded; camera -> every CAMERA with its STATE block; schedule -> every
// CAMERA with its schedules; trigger -> TRIGGER; then "</DAZ>\r\n". Flag 2
// (NVR_WRITE_BOM) starts the prologue with a byte-order mark; flag 1 is
// cleared before the sections. Other types write nothing (0). Result: the
// bytes written, or the first negative result of the output callback.
[[nodiscard]] int64_t Admin_WriteDocument(const NvrDocument* doc, uint32_t action, NvrOutputFn out, void* user,
                                          uint32_t flags);

// The TRIGGER element of a trigger record, every text escaped (the camera's
// name as an attribute value, the description whole, however long); with
// NVR_WRITE_FOOTER the closing "</DAZ>\r\n" after it.
[[nodiscard]] int64_t Admin_WriteTrigger(const NvrTrigger& trigger, NvrOutputFn out, void* user, uint32_t flags);
