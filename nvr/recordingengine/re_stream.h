// Image stream reader: cuts the multipart JPEG stream of an image socket into
// frames of the camera's image queue and hands them to the request's parser.
#pragma once

#include <cstdint>

struct CamSocket;

int32_t re_ImageConnected(CamSocket* socket);
int32_t re_ImageRead(CamSocket* socket);
int32_t re_ImageClosed(CamSocket* socket);
int32_t re_ImagePart(CamSocket* socket, int32_t received);
