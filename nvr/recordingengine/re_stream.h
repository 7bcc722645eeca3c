// Image stream reader: cuts the multipart JPEG stream of an image socket into
// frames of the camera's image queue and hands them to the request's parser.
#pragma once

#include <cstdint>

struct CamSocket;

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
