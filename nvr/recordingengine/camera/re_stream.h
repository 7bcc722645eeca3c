// Image stream reader: cuts the multipart JPEG stream of an image socket into
// frames of the camera's image queue and hands them to the request's parser.
#pragma once

#include <cstdint>

struct CamSocket;
struct FrameSlot;

int32_t re_ImageConnected(CamSocket* socket);
int32_t re_ImageRead(CamSocket* socket);
int32_t re_ImageClosed(CamSocket* socket);
int32_t re_ImagePart(CamSocket* socket, int32_t received);

// Audio socket: the audio information reply and the record stream cut into
// blocks for the camera's audio queue.
int32_t re_AudioRead(CamSocket* socket);
int32_t re_AudioClosed(CamSocket* socket);
bool re_AudioEndMark(CamSocket* socket);
// Slot 3 and slot 4 parse functions.
int32_t re_AudioParseInfo(CamSocket* socket);
int32_t re_AudioParseSend(CamSocket* socket);

// MPEG-4 (fragmented MP4) stream of slot 34: 0, or -1 when the stream is
// broken. A whole fragment sets RE_SF_FRAGMENT with the slot in socket->frame.
int32_t re_Mp4ReadBoxes(CamSocket* socket);
// Walks a whole fragment: sample table, key index, duration; false when broken.
bool re_Mp4ParseFragment(CamSocket* socket, FrameSlot* fragment);
// Slot 34 parse: dates the fragment and hands it to Proc.
int32_t re_Mp4HandOver(CamSocket* socket);

// Load reduction of a JPEG stream: whether part number `counter` is dropped at
// reduction level `level` (>= 1) with the options -reducenum/-reducedeno.
bool re_ImageDropPart(uint64_t counter, uint32_t level, uint32_t num, uint32_t deno);
