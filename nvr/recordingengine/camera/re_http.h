// Camera HTTP exchange: the request text of a slot, incremental reading of the
// response header and body, multipart parts, the generic completion of a
// command exchange and the reply text helpers the protocol drivers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CamSocket;

[[nodiscard]] int32_t re_HttpBuildRequest(CamSocket* socket);
int32_t re_HttpReadTimeout(int32_t slot, uint32_t type);
int32_t re_HttpParse(CamSocket* socket);
// Bytes read, 0 when nothing is waiting, -1 on an error or a refused growth.
[[nodiscard]] int32_t re_HttpRecv(CamSocket* socket, uint32_t size, bool repeat);
// 0, bytes read, -1, or -2 (no status code / frame collision).
[[nodiscard]] int32_t re_HttpReadHeader(CamSocket* socket, bool repeat);
[[nodiscard]] int32_t re_HttpReadBody(CamSocket* socket);
// The opening step of every reader of a reply: data clears the time-out
// mark (not on a half-closed socket, whose peer still owes its close), and
// the header is read as far as it has arrived. -1: the read failed (a header
// without status marks the HTTP error and reconnects after 5 s); 0: more must
// come (the read timer is armed and reading selected); 1: this call completed
// the header; 2: the header was complete before.
[[nodiscard]] int32_t re_HttpReadHeaderStep(CamSocket* socket);
int32_t re_HttpOnRead(CamSocket* socket);
bool re_HttpFindBoundary(CamSocket* socket);
bool re_HttpReadBoundary(CamSocket* socket);
[[nodiscard]] int32_t re_HttpPartHeader(CamSocket* socket, int32_t scan_from);
[[nodiscard]] int32_t re_HttpReadPartHeader(CamSocket* socket);
// Appends printf-style text to the socket's send buffer (grows it).
int32_t re_HttpAppend(CamSocket* socket, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The image part handling the part-header parser hands JPEG parts to.
using ReImagePartFn = int32_t (*)(CamSocket* socket, int32_t received);
void re_HttpSetImagePart(ReImagePartFn fn);

// Reply text helpers.
int re_TextLinesToZero(char* text, size_t length);
const char* re_TextFindLine(const char* text, size_t length, char first);
const char* re_TextFindField(const char* lines, size_t length, const char* name, char separator,
                             const char** line_start);
const char* re_TextMatchNumbered(const char* text, const char* name, char separator, int32_t* number);
char* re_TextCopyValue(const char* text, size_t length, const char* name, char stop, char* buffer,
                       size_t buffer_size);
int re_TextContains(const char* text, size_t length, const char* name);
[[nodiscard]] int re_TextUrlDecode(const char* text, size_t length, std::string* out);
void re_TextEucToSjis(char* text);
// Decimal with sign, saturated to 32 bits.
int32_t re_TextNumber(const char* text);
