// Image stream reader of the image socket: stream-request answers, multipart
// JPEG parts read straight into frame slots, frame buffer collisions.
#include "nvr/recordingengine/camera/re_stream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/re_params.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"

namespace {

constexpr const char* kErrorPage = "--- Pelorin Moonfield Http Server Error ---";

std::string dotted(const CamSocket* s) {
    in_addr a{};
    // The address goes to inet_ntop as stored, so link->addr must already be in network byte
    // order; a socket without a link prints as 0.0.0.0.
    a.s_addr = s->link != nullptr ? s->link->addr : 0;
    char ip[INET_ADDRSTRLEN] = "0.0.0.0";
    (void)::inet_ntop(AF_INET, &a, ip, sizeof ip);
    return ip;
}

// Puts the reconnect off by `delay` milliseconds and returns -1, so that a caller can return its
// result directly: 5000 when the stream header fails with -2, 500 when a part header does.
int32_t collision(CamSocket* s, int32_t delay) {
    log_error("Frame buffer collision for camera %s\n", dotted(s).c_str());
    (void)log_note_error(log_now());
    (void)ConnectDelayed(s, delay);
    return -1;
}

// Waits for more input. The read paths that stop for lack of data end here with their progress
// kept in the socket's flags and counters, so the next readable event resumes where this one
// stopped. A closed or closing socket is left alone, as no further event is wanted from it.
void arm(CamSocket* s) {
    if (s->state == RE_SOCK_CONNECTED && s->handle >= 0 && !s->peerClosed) {
        re_SockSetReadTimer(s);
        re_SockSelectOnly(s, 1u /* readable */);
    }
}

// The answer to a stream request that is no stream.
int32_t non_stream_reply(CamSocket* s) {
    // The body may take several readable events. Returning 0 with the timer armed is enough:
    // RE_SF_HEADER stays set and the stream flag unset, so re_ImageRead comes straight back here
    // on the next event.
    if (!(s->flags & RE_SF_COMPLETE) && !s->peerClosed) {
        if (re_HttpReadBody(s) < 0) return -1;
        if (!(s->flags & RE_SF_COMPLETE) && !s->peerClosed) {
            arm(s);
            return 0;
        }
    }
    CamsvrEntry* sv = s->server;
    if (s->httpStatus == 400) {
        re_SetLastError(sv, 40102);
        log_error("ERROR(http): socket type=(Image), cameraserver=(%s:%u) http_status=400\n",
                  sv->host.c_str(), unsigned(sv->port));
        (void)log_note_error(log_now());
    }
    const char* body = s->recvBuffer.data.get() + s->bodyStart;
    size_t len = s->recvBuffer.length - static_cast<uint32_t>(s->bodyStart);
    // Bytes beyond the announced length do not belong to this reply and must not take part in the
    // text searches. A length of 0 or less counts as not announced, and then the whole rest of the
    // buffer is searched.
    if (s->contentLength > 0 && static_cast<size_t>(s->contentLength) < len)
        len = static_cast<size_t>(s->contentLength);
    if (re_TextContains(body, len, kErrorPage)) {
        if (re_TextContains(body, len, "Unknown Connection ID")) {
            if (s->link != nullptr) {
                // The camera no longer knows the session, so there is nothing left to close. For
                // request 2 the stored id is dropped too, otherwise the next attempt would present
                // the same unknown id again.
                s->link->closeImageSession = false;
                if (s->request == 2) s->link->imageSession.clear();
            }
            (void)re_SockSetError(s, RE_ERR_CONNECT, 1);
        } else {
            (void)re_SockSetError(s, RE_ERR_STREAM, 1);
            if (s->request == 34 && s->link != nullptr) s->link->closeImageSession = true;
        }
        (void)ConnectDelayed(s, 5000);
        return -1;
    }
    // An ordinary answer to a session request: it is parsed first, while its text is still in the
    // buffer, then the socket is reset and pumped to go on with its next request.
    if (re_TextContains(body, len, "connection_id=") || re_TextContains(body, len, "OK")) {
        (void)re_HttpParse(s);
        Reset(s);
        (void)re_SockPump(s);
        return 0;
    }
    (void)re_SockSetError(s, RE_ERR_STREAM, 1);
    (void)ConnectDelayed(s, 5000);
    return -1;
}

// Common exit for a stream that cannot be followed any more. The half-filled slot and the fragment
// flags have to go before the reconnect, or the new stream would continue in the old fragment.
int32_t mp4_broken(CamSocket* s) {
    log_warn("MP4 data is broken.\n");
    if (s->frame != nullptr) {
        re_FrameRelease(s->frame);
        s->frame = nullptr;
    }
    s->flags &= ~(RE_SF_COMPLETE | RE_SF_FRAGMENT);
    (void)re_SockSetError(s, RE_ERR_STREAM, 1);
    Reset(s);
    (void)ConnectDelayed(s, 5000);
    return -1;
}

// Ends one part. RE_SF_COMPLETE is set just around the parse; the parse may take s->frame over and
// clear it, and a slot still there afterwards is released here. Clearing the boundary and part
// flags sends the loop of re_ImageRead back to looking for the next boundary.
void part_done(CamSocket* s) {
    s->flags |= RE_SF_COMPLETE;
    ResetLastEvent(s);
    (void)re_HttpParse(s);
    s->flags &= ~(RE_SF_BOUNDARY | RE_SF_PART | RE_SF_COMPLETE);
    if (s->frame != nullptr) {
        re_FrameRelease(s->frame);
        s->frame = nullptr;
    }
    s->partSkip = 0;
    s->partStart = s->bodyStart;
}

}  // namespace

int32_t re_ImageConnected(CamSocket* s) {
    // Old error marks are cleared only when the pump succeeds; its failure is not passed on, the
    // result is 0 either way.
    if (re_SockPump(s) == 0) s->errorBits.store(0);
    return 0;
}

// Decides from the running part number alone whether a part is dropped. The target share is about
// (num/deno)^level, held as e/d; the pattern repeats every d parts, so no state is needed besides
// the caller's counter. A zero level or option, or a share of 1 or more, drops nothing.
bool re_ImageDropPart(uint64_t counter, uint32_t level, uint32_t num, uint32_t deno) {
    if (level == 0 || num == 0 || deno == 0) return false;
    uint64_t d = 1, e = 1;
    const uint64_t larger = std::max(num, deno);
    for (uint32_t i = 0; i < level; ++i) {
        // Kept inside 31 bits: both shrink by the larger option when a step would not fit.
        if (d > 2147483647u / deno || e > 2147483647u / num) {
            d = std::max<uint64_t>(1, d / larger);
            e = std::max<uint64_t>(1, e / larger);
        }
        d *= deno;
        e *= num;
    }
    if (e >= d) return false;
    const uint64_t r = counter % d;
    const uint64_t f = d / (d - e + 1);
    // At a share of half or more, single parts are dropped at even distances. With 9/10 at level
    // 1, d is 10, e is 9 and f is 10 / 2 = 5, so the parts with r = 0 and r = 6 are dropped and
    // eight of ten stay.
    if (f >= 1 && 2 * e >= d) return r % (f + 1) == 0;
    // Below half the pattern turns round and single parts are kept. With 1/10 at level 1 the step
    // is 10 / 2 + 1 = 6, so r = 0 and r = 6 stay and the other eight go. Here e is below d and at
    // least 1, so neither divisor can be zero.
    return r % (d / (e + 1) + 1) != 0;
}

// Chooses where the body of a new part goes: into a slot left in s->frame, or nowhere. `received`
// is the number of body bytes that already sit in the receive buffer at partStart. The result is 0
// also when no slot could be had; -2 says that the socket still holds a slot, which must not be
// overwritten because its release would be lost.
int32_t re_ImagePart(CamSocket* s, int32_t received) {
    CameraEntry* cam = s->camera;
    if (cam == nullptr) return 0;
    uint64_t counter = 0;
    // Counted before the drop decision, so dropped parts advance the pattern too. The mask keeps
    // the index within four cameras of a link.
    if (s->link != nullptr) counter = s->link->cams[cam->slot & 3].frames++;
    // A camera under load reduction drops parts before they take a slot.
    const uint32_t level = cam->reductions;
    if (level >= 1 && re_ImageDropPart(counter, level, re_LoadReductionValues().reduce_num,
                                       re_LoadReductionValues().reduce_deno)) {
        // What is still to come of the part is read and thrown away by re_ImageRead: of 40000
        // bytes with 1200 received, 38800 remain to be skipped.
        s->partSkip = s->contentLength - received;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    if (s->frame != nullptr) return -2;
    if (!cam->image) return 0;
    // The slot gets exactly the announced length as its capacity; re_ImageRead relies on this when
    // it takes used >= capacity as the end of the part.
    FrameSlot* f = re_FrameAlloc(cam, cam->image.get(), static_cast<uint32_t>(s->contentLength));
    if (f == nullptr) return 0;
    f->received = re_Now();
    if (received > 0 &&
        re_FrameAppend(f, reinterpret_cast<const uint8_t*>(s->recvBuffer.data.get() + s->partStart),
                       static_cast<uint32_t>(received)) < 0) {
        re_FrameRelease(f);
        return 0;
    }
    s->frame = f;
    s->partSkip = 0;
    return 0;
}

// Runs on each readable event and picks up by flags: response header, then boundary, part header
// and part body in a loop, or whole fragments for request 34. A return of 0 means the socket goes
// on or has been disconnected in order, -1 that this read failed.
int32_t re_ImageRead(CamSocket* s) {
    if (!(s->flags & RE_SF_HEADER)) {
        const int32_t r = re_HttpReadHeader(s, false);
        if (r == -2) return collision(s, 5000);
        if (r < 0) return -1;
        if (!(s->flags & RE_SF_HEADER)) {
            arm(s);
            return 0;
        }
        // Request 34 must be answered with MPEG-4, the other requests with a multipart body.
        // Anything else is treated as a plain reply, also on later events while its body is still
        // coming in.
        const bool stream = (s->request == 34) ? (s->flags & RE_SF_MPEG4) : (s->flags & RE_SF_MULTIPART);
        if (!stream) return non_stream_reply(s);
        // The last error is saved on the link before the next step clears it; after the swap the
        // earlier value would be gone.
        if (s->link != nullptr) s->link->prevError = static_cast<int32_t>(s->server->last_error.load());
        re_SetLastError(s->server, 0);
        (void)re_SockSetError(s, RE_ERR_STREAM, 0);
        // The command socket's mark changes the state of every camera, whose
        // locks are not taken under this camera's: after this read.
        if (s->link != nullptr && s->link->sockets[0] != nullptr && s->link->sockets[0] != s)
            re_SockRunLater(s->link->sockets[0], [](CamSocket* t) { (void)re_SockSetError(t, RE_ERR_STREAM, 0); });
    } else {
        const bool stream = (s->request == 34) ? (s->flags & RE_SF_MPEG4) : (s->flags & RE_SF_MULTIPART);
        if (!stream) return non_stream_reply(s);
    }
    if (s->request == 34) {
        for (int rounds = 0; rounds < 64 && s->handle >= 0; ++rounds) {
            // Without RE_SF_FRAGMENT after this call the fragment is incomplete and the loop stops
            // to wait for data. Once set, s->frame holds the headers and the media data in one
            // piece, which re_Mp4ParseFragment needs before the fragment can be handed on.
            if (!(s->flags & RE_SF_FRAGMENT) && re_Mp4ReadBoxes(s) < 0) return mp4_broken(s);
            if (!(s->flags & RE_SF_FRAGMENT)) break;
            if (s->frame == nullptr || !re_Mp4ParseFragment(s, s->frame)) return mp4_broken(s);
            s->flags |= RE_SF_COMPLETE;
            ResetLastEvent(s);
            (void)re_HttpParse(s);
            if (s->frame != nullptr) {
                re_FrameRelease(s->frame);
                s->frame = nullptr;
            }
            s->flags &= ~(RE_SF_COMPLETE | RE_SF_FRAGMENT);
            if (s->flags & RE_SF_HALF_CLOSED) {
                (void)Disconnect(s);
                return 0;
            }
        }
        arm(s);
        return 0;
    }
    uint8_t chunk[65536];
    for (int rounds = 0; rounds < 256; ++rounds) {
        if (!(s->flags & RE_SF_BOUNDARY)) {
            if (!re_HttpFindBoundary(s) && !re_HttpReadBoundary(s)) break;
        }
        if (!(s->flags & RE_SF_PART)) {
            int32_t r = re_HttpPartHeader(s, 1);
            // A result of 0 without RE_SF_PART means that the part header is not whole yet, and
            // the socket is read for the rest. If it is still unfinished after that, the loop ends
            // and the next event continues with the boundary already found.
            if (r == 0 && !(s->flags & RE_SF_PART)) r = re_HttpReadPartHeader(s);
            if (r == -2) return collision(s, 500);
            if (r < 0) return -1;
            if (!(s->flags & RE_SF_PART)) break;
            if (s->link != nullptr && s->camera != nullptr)
                s->link->cams[s->camera->slot & 3].reportedRate = s->frameInterval;
        }
        // Part body: into the frame, or thrown away.
        uint32_t want;
        if (s->frame != nullptr)
            want = s->frame->capacity - s->frame->used;
        else
            want = static_cast<uint32_t>(std::max(s->partSkip, 0));
        // Skipped data is read in pieces of at most 512 bytes, and the refill at the end of the
        // loop asks for the next piece. A rest of 1200 bytes is read as 512, 512 and 176 when the
        // socket delivers each piece in full.
        if (s->frame == nullptr) want = std::min<uint32_t>(want, 512);
        bool eof = false;
        while (want > 0) {
            const ssize_t n = re_SockRecv(s, chunk, std::min<size_t>(want, sizeof chunk));
            if (n == RE_RECV_NONE) break;
            if (n == RE_RECV_ERROR) {
                const int32_t wsa = int32_t(s->server->last_error.load());
                log_warn("Error reading image socket for server %s:%u\n", s->server->host.c_str(),
                         unsigned(s->server->port));
                log_warn("  %u: %s\n", unsigned(wsa), re_WsaErrorText(wsa).c_str());
                (void)ConnectDelayed(s, 5000);
                return -1;
            }
            if (n == 0) {
                eof = true;
                break;
            }
            s->lastData = re_Now();
            if (s->frame != nullptr) {
                // When the slot refuses the data, the rest of the part must still be read off the
                // socket, or the next boundary search would start inside the image. With 10000
                // bytes wanted and 4096 just read, 5904 are left to skip.
                if (re_FrameAppend(s->frame, chunk, static_cast<uint32_t>(n)) < 0) {
                    re_FrameRelease(s->frame);
                    s->frame = nullptr;
                    s->partSkip = static_cast<int32_t>(want - static_cast<uint32_t>(n));
                }
            } else {
                s->partSkip -= static_cast<int32_t>(n);
            }
            want -= static_cast<uint32_t>(n);
            if (s->frame == nullptr && want == 0 && s->partSkip > 0)
                want = std::min<uint32_t>(uint32_t(s->partSkip), 512);
        }
        // An incomplete part keeps its flag, slot and skip count, so the next event goes on with
        // the body at the same place.
        const bool complete = s->frame != nullptr ? s->frame->used >= s->frame->capacity : s->partSkip <= 0;
        if (!complete) break;
        part_done(s);
        if (eof) break;
        if (s->flags & RE_SF_HALF_CLOSED) {
            (void)Disconnect(s);
            return 0;
        }
    }
    arm(s);
    return 0;
}

int32_t re_ImageClosed(CamSocket* s) {
    CameraEntry* cam = s->camera;
    if (cam == nullptr) return 0;
    log_detailw(u"Image socket closed: %s\n", re_CameraName(cam).c_str());
    // Under the socket's locks, the camera's among them.
    cam->frag_rate = 0;
    // A new stream starts at the full rate (RFCH when the load state asks for
    // it; posted to Proc, never handled here under the socket's locks).
    if (s->request != 34) re_LoadReductionClear(cam, true);
    // The purge of old frames in both queues runs when no slot is held by the socket; a held one
    // is just released, since it was not completed.
    if (s->frame != nullptr) {
        // A part cut by the close is no frame.
        re_FrameRelease(s->frame);
        s->frame = nullptr;
    } else {
        const ReTime now = re_Now();
        if (cam->image) re_FrameQueuePurgeTry(cam->image.get(), now);
        if (cam->fragment) re_FrameQueuePurgeTry(cam->fragment.get(), now);
    }
    (void)re_PostReevaluate(cam);
    return 0;
}

// ---- audio

namespace {

constexpr size_t kRecordBufferMax = 1023;
// The size is tested before a record is added, so a block can pass this limit by one record. With
// 86-byte records a block has 6 bytes and 80 for each record: 49 records make 3926 and leave it
// open, the 50th makes 4006, and the 51st starts a new block.
constexpr size_t kBlockMax = 4005;

uint32_t be32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

ReLinkCamera* audio_camera(CamSocket* s) {
    return (s->link != nullptr && s->camera != nullptr) ? &s->link->cams[s->camera->slot & 3] : nullptr;
}

// The open block into a slot of the audio queue (the socket holds it).
void queue_block(CamSocket* s) {
    // Moves the open block into a queue slot and leaves it in s->frame for the parse that follows.
    // The block is emptied on every path, also when no slot is free or the socket still holds one,
    // and its data is then given up.
    ReLinkCamera* c = audio_camera(s);
    if (c == nullptr || c->block.empty() || s->frame != nullptr || !s->camera->audio) {
        if (c != nullptr) c->block.clear();
        return;
    }
    FrameSlot* f = re_FrameAlloc(s->camera, s->camera->audio.get(), static_cast<uint32_t>(c->block.size()));
    if (f != nullptr) {
        if (re_FrameAppend(f, reinterpret_cast<const uint8_t*>(c->block.data()), uint32_t(c->block.size())) <
            0)
            re_FrameRelease(f);
        else
            s->frame = f;
    }
    c->block.clear();
}

// Cuts one record from the record buffer: false when it is not all there.
bool cut_record(CamSocket* s, std::string* record) {
    std::string& b = s->recordBuffer;
    if (b.empty()) return false;
    const uint8_t kind = uint8_t(b[0]);
    // Kinds 2, 4 and 6 carry binary bytes which may happen to contain a line end, so the search
    // for the terminator starts behind their fixed part. The same minimum lets take_record read
    // its fixed offsets without further tests, and a record that was cut has at least one byte.
    const size_t min = kind == 2 ? 86 : kind == 4 ? 6 : kind == 6 ? 8 : 1;
    if (b.size() < min + 2) return false;
    const size_t end = b.find("\r\n", min);
    if (end == std::string::npos) return false;
    record->assign(b, 0, end);
    // The line end is consumed with the record but is not part of it; what follows it is the start
    // of the next record.
    b.erase(0, end + 2);
    return true;
}

// One record; true when it completed the exchange (a block to date).
bool take_record(CamSocket* s, const std::string& r) {
    ReLinkCamera* c = audio_camera(s);
    s->flags |= RE_SF_PART;
    re_SockClearErrorDirect(s, RE_ERR_CONNECT);
    switch (uint8_t(r[0])) {
        case 1:
            // A record of kind 1 whose second byte is not a blank ends the exchange as if the
            // server had answered 401.
            if (r.size() < 2 || r[1] != ' ') {
                s->httpStatus = 401;
                return true;
            }
            return false;
        case 2: {
            if (!re_TimeSet(s->streamClock)) {
                s->streamClock = re_Now();
                s->audioStart = s->streamClock;
            }
            const uint32_t counter = be32(r, 2);
            s->audioCounter = counter;
            if (c == nullptr) return false;
            // A new block begins when the counter does not follow on, when the block is full or
            // empty, or while audioStart is set. The last case keeps audio of two time bases
            // apart, as a block has a single date; re_AudioParseSend clears audioStart once a
            // block has been dated.
            const bool start = (!c->block.empty() && counter != c->blockLast + 1) ||
                               c->block.size() > kBlockMax || c->block.empty() || re_TimeSet(s->audioStart);
            if (start) {
                queue_block(s);
                // The first six bytes come from the record that opens the block, later records add
                // only what lies behind theirs. So bytes 2 to 5 of a block hold the counter of its
                // first record, and re_AudioParseSend takes its date from there.
                c->block.assign(r, 0, 6);
            }
            c->block.append(r, 6, std::string::npos);
            c->blockLast = counter;
            return s->frame != nullptr;
        }
        case 4:
            if (r.size() >= 6) s->audioCounter = be32(r, 2);
            return false;
        case 6: {
            // The open block was counted against the old clock, so that clock is kept as its base
            // before a new one is set. The next kind 2 record then closes the block, which is
            // dated from audioStart, while later blocks use the new streamClock. On a first time
            // record there is no old clock, and the new one serves for both.
            s->audioStart = s->streamClock;
            const int64_t t =
                int64_t(be32(r, 4)) * 1000 + int64_t((uint32_t(uint8_t(r[2])) << 8) | uint8_t(r[3])) * 10;
            if (!s->haveTimeRecord) {
                s->streamClock = re_Now();
            } else if (t >= s->lastTimeRecord &&
                       t - s->lastTimeRecord == int64_t(s->audioCounter) * 10 + 10) {
                // The clock follows the camera's time only if the two time records are as far
                // apart as the audio counted between them. With a last counter of 5999 the gap
                // must be 5999 * 10 + 10 = 60000 ms; any other gap, or a step back, starts again
                // from the local time.
                s->streamClock = re_TimeFromMs(re_TimeMs(s->streamClock) + (t - s->lastTimeRecord));
            } else {
                s->streamClock = re_Now();
            }
            s->haveTimeRecord = true;
            s->lastTimeRecord = t;
            if (!re_TimeSet(s->audioStart)) s->audioStart = s->streamClock;
            return false;
        }
        default:
            return false;  // chunk-size lines and records of other kinds
    }
}

void audio_records(CamSocket* s) {
    std::string record;
    // Stops as long as a slot is held: a second block could not be queued then and would be lost.
    // Records not cut yet stay in the buffer for the next call.
    while (s->frame == nullptr && s->handle >= 0 && cut_record(s, &record)) {
        if (!take_record(s, record)) continue;
        s->flags |= RE_SF_COMPLETE;
        (void)re_HttpParse(s);
        if (s->frame != nullptr) {
            re_FrameRelease(s->frame);
            s->frame = nullptr;
        }
        s->flags &= ~(RE_SF_PART | RE_SF_COMPLETE);
        if (s->flags & RE_SF_HALF_CLOSED) {
            (void)Disconnect(s);
            return;
        }
    }
}

}  // namespace

// Serves two kinds of answer: a whole reply (request 3, or one that is no audio stream), which
// ends in a reset and the next request, and the endless record stream, whose unfinished record and
// open block are kept between events.
int32_t re_AudioRead(CamSocket* s) {
    if (!(s->flags & RE_SF_HEADER)) {
        const int32_t r = re_HttpReadHeader(s, false);
        if (r < 0) return -1;
        if (!(s->flags & RE_SF_HEADER)) {
            arm(s);
            return 0;
        }
        s->streamClock = ReTime{};
        s->audioStart = ReTime{};
        s->haveTimeRecord = false;
        s->recordBuffer.clear();
        if (s->flags & RE_SF_AUDIO) {
            // Bytes behind the header are the first records.
            s->recordBuffer.assign(s->recvBuffer.data.get() + s->bodyStart,
                                   s->recvBuffer.length - static_cast<uint32_t>(s->bodyStart));
            std::lock_guard l(s->recvBuffer.lock);
            // The bytes were copied into the record buffer, so the receive buffer is cut back to
            // the header; they would otherwise stand in both.
            s->recvBuffer.length = static_cast<uint32_t>(s->bodyStart);
            s->recvBuffer.terminate();
        }
    }
    if (s->request == 3 || !(s->flags & RE_SF_AUDIO)) {
        // The information reply (or an answer that is no stream): a whole body.
        if (!(s->flags & RE_SF_COMPLETE) && !s->peerClosed) {
            if (re_HttpReadBody(s) < 0) return -1;
            if (!(s->flags & RE_SF_COMPLETE) && !s->peerClosed) {
                arm(s);
                return 0;
            }
        }
        // Both codes are copied because the choice of the waiting time below is made after Reset.
        const int32_t st = s->httpStatus, ms = s->moonfieldStatus;
        bool no_audio = false;
        if (st == 200 || st == 204) {
            if (ms == 503 || ms == 508) {
                re_SetLastError(s->server, 30000 + ms);
                (void)re_SockSetError(s, RE_ERR_CONNECT, 1);
            } else if (s->request == 3) {
                (void)re_HttpParse(s);
                ReLinkCamera* c = audio_camera(s);
                no_audio = c == nullptr || !c->sendsAudio;
            } else {
                (void)re_SockSetError(s, RE_ERR_STREAM, 1);
            }
        } else if (st == 400 || st == 401 || st == 403 || st == 502 || st == 503 || st == 504) {
            // The stored error is 20000 plus the HTTP status, for example 20401 for a 401; a 503
            // that comes with status 508 is stored as 30508, the same value as a 508 in a
            // successful reply.
            re_SetLastError(s->server, (st == 503 && ms == 508) ? 30508 : 20000 + st);
            if (re_SockSetError(s, RE_ERR_CONNECT, 1)) {
                log_error("ERROR(http): socket type=(%s), cameraserver=(%s:%d) http_status=(%d)\n", "Audio",
                          s->server->host.c_str(), int(s->server->port), int(st));
                (void)log_note_error(log_now());
            }
        }
        if (ReLinkCamera* c = audio_camera(s)) c->block.clear();
        Reset(s);
        if (no_audio) {
            // Takes back the mark that re_AudioParseInfo has just set, as a camera that sends no
            // audio has nothing to go on with; the next attempt comes after a minute.
            if (s->link != nullptr) s->link->progress &= ~RE_PG_AUDIO_INFO;
            (void)ConnectDelayed(s, 60000);
        } else if (ms == 501) {
            (void)ConnectDelayed(s, 5000);
        } else if (s->flags & RE_SF_ERROR_STATUS) {
            // The mark is used up here so that it does not delay a later request. A pending
            // authorization error waits 60 seconds, other failures 5.
            s->flags &= ~RE_SF_ERROR_STATUS;
            (void)ConnectDelayed(s, (s->errorBits.load() & (1u << RE_ERR_AUTH)) ? 60000 : 5000);
        } else {
            (void)re_SockPump(s);
        }
        return 0;
    }
    // The record stream.
    char chunk[512];
    for (int rounds = 0; rounds < 64 && s->handle >= 0; ++rounds) {
        const ssize_t n = re_SockRecv(s, chunk, sizeof chunk);
        if (n == RE_RECV_NONE) break;
        if (n == RE_RECV_ERROR) {
            const int32_t wsa = int32_t(s->server->last_error.load());
            log_warn("Error reading audio socket for server %s:%u\n", s->server->host.c_str(),
                     unsigned(s->server->port));
            log_warn("  %u: %s\n", unsigned(wsa), re_WsaErrorText(wsa).c_str());
            return -1;
        }
        if (n == 0) break;
        s->lastData = re_Now();
        // Keeps the record buffer within its limit. It is dropped whole when the new data would
        // not fit; a chunk has at most 512 bytes, so it fits into the emptied buffer.
        if (s->recordBuffer.size() + size_t(n) > kRecordBufferMax) s->recordBuffer.clear();
        s->recordBuffer.append(chunk, size_t(n));
        audio_records(s);
    }
    audio_records(s);
    // Ten seconds without data set the stream error, but the socket stays armed and continues if
    // data comes again.
    if (re_TimeSet(s->lastData) && re_TimeMs(re_Now()) - re_TimeMs(s->lastData) > 10000)
        (void)re_SockSetError(s, RE_ERR_STREAM, 1);
    arm(s);
    return 0;
}

// Queues a one-byte frame with the value 5 as the end mark of the audio. The open block is
// discarded first, so a caller that wants it must send it before, as re_AudioClosed does. False
// means that no mark was posted.
bool re_AudioEndMark(CamSocket* s) {
    ReLinkCamera* c = audio_camera(s);
    if (c != nullptr) c->block.clear();
    if (s->camera == nullptr || !s->camera->audio) return false;
    FrameSlot* f = re_FrameAlloc(s->camera, s->camera->audio.get(), 1);
    if (f == nullptr) return false;
    const uint8_t mark = 5;
    if (re_FrameAppend(f, &mark, 1) < 0 || re_FrameComplete(f, re_Now(), 0) < 0) {
        re_FrameRelease(f);
        return false;
    }
    (void)re_PostFrame(s->camera, f);
    re_FrameRelease(f);
    return true;
}

int32_t re_AudioClosed(CamSocket* s) {
    ReLinkCamera* c = audio_camera(s);
    if (c != nullptr && !c->block.empty() && s->frame == nullptr) {
        // The last block is dated and handed over like the others.
        queue_block(s);
        // No further record will complete an exchange on this socket, so the last block is sent
        // directly. That call also sets RE_PG_AUDIO_ENDED, which makes the end mark below follow
        // the last block.
        if (s->frame != nullptr) (void)re_AudioParseSend(s);
    }
    if (s->frame != nullptr) {
        re_FrameRelease(s->frame);
        s->frame = nullptr;
    }
    if (s->link != nullptr && (s->link->progress & RE_PG_AUDIO_ENDED)) {
        // If the mark cannot be posted, the audio queue is purged up to now instead.
        if (!re_AudioEndMark(s) && s->camera != nullptr && s->camera->audio)
            re_FrameQueuePurge(s->camera->audio.get(), re_Now());
        s->errorBits.store(0);
        s->link->progress &= ~(RE_PG_AUDIO_INFO | RE_PG_AUDIO_ENDED);
    }
    if (s->camera != nullptr) (void)re_PostReevaluate(s->camera);
    return 0;
}

int32_t re_AudioParseInfo(CamSocket* s) {
    size_t len = 0;
    const char* body = s->bodyStart >= 0 ? s->recvBuffer.data.get() + s->bodyStart : nullptr;
    if (body != nullptr) {
        len = s->recvBuffer.length - static_cast<uint32_t>(s->bodyStart);
        if (s->contentLength >= 0 && size_t(s->contentLength) < len) len = size_t(s->contentLength);
    }
    bool sends = false;
    // The answer is in the line found for byte value 11: bit 0x40 of the byte after it says
    // whether the camera sends audio. No body or no such line counts as no audio.
    if (const char* line = body != nullptr ? re_TextFindLine(body, len, char(11)) : nullptr)
        sends = (uint8_t(line[1]) & 0x40) != 0;
    ReLinkCamera* c = audio_camera(s);
    if (c != nullptr) c->sendsAudio = sends;
    if (s->link != nullptr) {
        s->link->progress |= RE_PG_AUDIO_INFO;
        s->link->progress &= ~RE_PG_AUDIO_ENDED;
    }
    if (!sends) {
        // A status that the server gave itself is kept; 601 fills in only when there is none.
        if (s->moonfieldStatus == 0) s->moonfieldStatus = 601;
        (void)re_SockSetError(s, RE_ERR_CONNECT, 1);
    }
    return 0;
}

// Dates the block held by the socket and posts it. The queue lock is held from here to the end, so
// purging, completing and posting are one step for other users of the queue. Without a block the
// queue is purged up to the last recorded time, or up to now if there is none.
int32_t re_AudioParseSend(CamSocket* s) {
    if (s->link != nullptr) s->link->progress |= RE_PG_AUDIO_ENDED;
    CameraEntry* cam = s->camera;
    if (cam == nullptr || !cam->audio) return 0;
    FrameQueue* q = cam->audio.get();
    std::lock_guard lock(q->lock);
    FrameSlot* f = s->frame;
    if (f == nullptr) {
        re_FrameQueuePurge(q, cam->last_recorded_set ? cam->last_recorded : re_Now());
        return 0;
    }
    // From here on the slot belongs to this function, and each return below releases it; the
    // callers see an empty s->frame and do not release it again.
    s->frame = nullptr;
    // Counter of the block's first record. A slot of less than six bytes gives -1, and a counter
    // with its top bit set turns negative as well; both are dropped as undatable.
    const int32_t counter = f->used >= 6
                                ? int32_t((uint32_t(f->data[2]) << 24) | (uint32_t(f->data[3]) << 16) |
                                          (uint32_t(f->data[4]) << 8) | uint32_t(f->data[5]))
                                : -1;
    if (counter < 0) {
        re_FrameRelease(f);
        return 0;
    }
    // One count is 10 ms: bytes 00 00 01 F4 are 500 and put the block 5000 ms after its base.
    const int64_t offset = int64_t(counter) * 10;
    ReTime base = s->streamClock;
    if (re_TimeSet(s->audioStart)) {
        base = s->audioStart;
        s->audioStart = ReTime{};
    }
    const ReTime when = re_TimeFromMs(re_TimeMs(base) + offset);
    if (re_FrameComplete(f, when, 0) < 0) {
        re_FrameRelease(f);
        return 0;
    }
    // Audio must not run backwards in the queue. A block dated before the last one is dropped and
    // the queue is purged up to that last date; an equal date is accepted.
    if (re_TimeSet(s->lastAudio) && re_TimeBefore(when, s->lastAudio)) {
        re_FrameRelease(f);
        re_FrameQueuePurge(q, s->lastAudio);
        return 0;
    }
    s->lastAudio = when;
    if (re_PostFrame(cam, f) != 0) s->flags |= RE_SF_QUEUE_FULL;
    re_FrameRelease(f);
    return 0;
}

// ---- MPEG-4

namespace {

// Limit for all headers collected before a media box together, not for a single box. It bounds
// what a wrong size field can make the reader collect.
constexpr uint32_t kBoxArea = 4096;
constexpr uint32_t kMaxSamples = 256;

// Puts the four letters in the same byte order as rd32, so a type read from the stream can be
// compared directly.
constexpr uint32_t fourcc(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
           (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

uint32_t rd32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t rd16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Takes up to `want` bytes: the pending ones first, then the socket.
// Bytes taken, or -1 on a receive error.
int64_t take(CamSocket* s, char* out, size_t want) {
    // Fewer bytes than wanted is no error: the socket has no more data for now or has ended. The
    // caller has to store what it got, since those bytes are already gone from the pending data.
    size_t got = std::min(want, s->mp4Pending.size());
    if (got > 0) {
        std::memcpy(out, s->mp4Pending.data(), got);
        s->mp4Pending.erase(0, got);
    }
    while (got < want) {
        const ssize_t n = re_SockRecv(s, out + got, want - got);
        if (n == RE_RECV_ERROR) return -1;
        if (n <= 0) break;
        s->lastData = re_Now();
        got += size_t(n);
    }
    return int64_t(got);
}

}  // namespace

// Collects one fragment: the boxes before the media box in boxArea, then everything in one slot.
// It returns 0 both when data runs out and when the fragment is complete, and RE_SF_FRAGMENT tells
// the two apart; -1 means the stream is unusable. boxArea, boxStart, boxSize and s->frame carry
// the position from one call to the next.
int32_t re_Mp4ReadBoxes(CamSocket* s) {
    if (!s->mp4Started) {
        // The body bytes behind the header are the stream's first bytes.
        s->mp4Started = true;
        s->mp4Pending.assign(s->recvBuffer.data.get() + s->bodyStart,
                             s->recvBuffer.length - static_cast<uint32_t>(s->bodyStart));
        std::lock_guard l(s->recvBuffer.lock);
        s->recvBuffer.length = static_cast<uint32_t>(s->bodyStart);
        s->recvBuffer.terminate();
        s->boxArea.clear();
        s->boxStart = 0;
        s->boxSize = 0;
    }
    for (int rounds = 0; rounds < 64; ++rounds) {
        // The current box header.
        if (s->boxSize == 0) {
            // Part of the header may be left from an earlier call: with 3 bytes held, 5 more are
            // read.
            const size_t have = s->boxArea.size() - s->boxStart;
            if (have < 8) {
                char hdr[8];
                const int64_t n = take(s, hdr, 8 - have);
                if (n < 0) return -1;
                s->boxArea.append(hdr, size_t(n));
                if (s->boxArea.size() - s->boxStart < 8) return 0;
            }
            const auto* h = reinterpret_cast<const uint8_t*>(s->boxArea.data()) + s->boxStart;
            s->boxSize = rd32(h);
            s->boxType = rd32(h + 4);
            s->boxTime = re_Now();
            // Sizes 0 ("to the end") and 1 (64-bit) and anything below a
            // header would stall or misread the walk: broken.
            if (s->boxSize < 8) return -1;
        }
        if (s->boxType == fourcc("mdat")) {
            if (s->frame == nullptr) {
                if (s->camera == nullptr || s->boxSize - 8 > RE_MAX_MDAT) return -1;
                // The slot starts with all collected headers and the media box's own header,
                // followed by its payload. With the media box at 600 and a size of 5008, 608 bytes
                // are copied and the capacity is 5608.
                const uint32_t held = s->boxStart + 8;
                FrameSlot* f = re_FragmentAlloc(s->camera, held + s->boxSize - 8);
                if (f == nullptr) return -1;
                if (re_FrameAppend(f, reinterpret_cast<const uint8_t*>(s->boxArea.data()), held) < 0) {
                    re_FrameRelease(f);
                    return -1;
                }
                s->frame = f;
            }
            FrameSlot* f = s->frame;
            char buf[65536];
            while (f->used < f->capacity) {
                const int64_t n = take(s, buf, std::min<size_t>(sizeof buf, f->capacity - f->used));
                if (n < 0) return -1;
                // The unfinished slot stays on the socket and boxSize stays set, so the next call
                // skips the header step and continues filling it.
                if (n == 0) return 0;
                if (re_FrameAppend(f, reinterpret_cast<const uint8_t*>(buf), uint32_t(n)) < 0) return -1;
            }
            s->flags |= RE_SF_FRAGMENT;
            s->boxArea.clear();
            s->boxStart = 0;
            s->boxSize = 0;
            return 0;
        }
        // Headers (movie box, movie fragment box, others) must fit the area.
        if (uint64_t(s->boxStart) + s->boxSize > kBoxArea) return -1;
        const size_t end = s->boxStart + s->boxSize;
        if (s->boxArea.size() < end) {
            std::string more(end - s->boxArea.size(), '\0');
            const int64_t n = take(s, more.data(), more.size());
            if (n < 0) return -1;
            s->boxArea.append(more.data(), size_t(n));
            if (s->boxArea.size() < end) return 0;
        }
        // Moves to the next box but leaves the finished one in the area, because it has to precede
        // the media data in the slot.
        s->boxStart = static_cast<uint32_t>(end);
        s->boxSize = 0;
    }
    return 0;
}

// Walks the box tree of one complete fragment with an explicit stack. Duration, sample count and
// key frame are written to the slot at the very end; clock, timescale and sample defaults stay on
// the socket, because later fragments may come without a movie box. False means the stream cannot
// be followed.
bool re_Mp4ParseFragment(CamSocket* s, FrameSlot* f) {
    struct Walk {
        const uint8_t* p;
        size_t n;
    };
    std::vector<Walk> stack{{f->data, f->used}};
    bool keep = false, moov = false;
    uint64_t decode = 0;
    uint32_t samples = 0, key = 0;
    std::vector<uint32_t> sizes;
    bool mdat_seen = false;
    while (!stack.empty()) {
        Walk w = stack.back();
        stack.pop_back();
        size_t at = 0;
        while (w.n - at >= 8) {
            const uint8_t* b = w.p + at;
            const uint32_t size = rd32(b), type = rd32(b + 4);
            // A size below the header would keep the walk from advancing, and one beyond the
            // parent would lead it out of the slot.
            if (size < 8 || size > w.n - at) return false;
            const bool descend = type == fourcc("trak") || type == fourcc("mdia") || type == fourcc("minf") ||
                                 type == fourcc("stbl") || type == fourcc("mvex") || type == fourcc("traf");
            if (type == fourcc("moov") || type == fourcc("moof")) {
                if (type == fourcc("moov")) moov = true;
                // The part holding the movie box is kept whatever follows it.
                keep = moov;
            }
            if (type == fourcc("moov") || type == fourcc("moof") || descend) {
                // Siblings after this box are walked after its children.
                if (w.n - at > size) stack.push_back({b + size, w.n - at - size});
                // The children are pushed after the remaining siblings and are therefore taken
                // first, so boxes are seen in file order. This matters because defaults and sample
                // sizes must be known before the boxes that use them.
                stack.push_back({b + 8, size - 8});
                at = w.n;
                break;
            }
            if (type == fourcc("mdhd") && size >= 28) {
                if (re_TimeSet(s->boxTime)) {
                    s->streamClock = s->boxTime;
                } else {
                    s->streamClock = re_TimeFromMs((int64_t(rd32(b + 12)) - 2082844800) * 1000);
                }
                s->timescale = rd32(b + 20);
                decode = rd32(b + 24);
                s->durationCarry = 0;
            } else if (type == fourcc("tkhd") && size >= 92) {
                if (s->link != nullptr && s->camera != nullptr) {
                    ReLinkCamera& c = s->link->cams[s->camera->slot & 3];
                    // Width and height are 16.16 fixed-point numbers, of which the upper half is
                    // taken: 02 80 00 00 gives 640.
                    c.width = rd16(b + 84);
                    c.height = rd16(b + 88);
                }
            } else if (type == fourcc("trex") && size >= 28) {
                s->defaultDuration = rd32(b + 20);
                s->defaultSize = rd32(b + 24);
            } else if (type == fourcc("trun") && size >= 16) {
                const uint32_t flags = rd32(b + 8) & 0xFFFFFF;
                const uint32_t count = rd32(b + 12);
                if (count > kMaxSamples) return false;
                // The flags say which optional fields exist, so both the start and the width of
                // the sample entries depend on them. With flags 0x301 and two samples the entries
                // start at 20 and have 8 bytes each, so the box needs at least 36 bytes.
                size_t q = 16 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
                const size_t per = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) +
                                   ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
                if (q + per * count > size) return false;
                samples = count;
                sizes.clear();
                for (uint32_t i = 0; i < count; ++i) {
                    // A sample without its own duration or size takes the default of the movie
                    // box, which may have come with an earlier fragment.
                    uint32_t d = s->defaultDuration, z = s->defaultSize;
                    if (flags & 0x100) d = rd32(b + q), q += 4;
                    if (flags & 0x200) z = rd32(b + q), q += 4;
                    if (flags & 0x400) q += 4;
                    if (flags & 0x800) q += 4;
                    decode += d;
                    sizes.push_back(z);
                }
            } else if (type == fourcc("stsz") && size >= 20) {
                const uint32_t constant = rd32(b + 12), count = rd32(b + 16);
                if (count > kMaxSamples) return false;
                if (constant == 0 && 20 + size_t(count) * 4 > size) return false;
                samples = count;
                sizes.clear();
                for (uint32_t i = 0; i < count; ++i)
                    sizes.push_back(constant != 0 ? constant : rd32(b + 20 + i * 4));
            } else if (type == fourcc("stz2") && size >= 20) {
                if (rd32(b + 16) > kMaxSamples) return false;
                samples = rd32(b + 16);
            } else if (type == fourcc("mdat")) {
                // Its payload ends the fragment exactly.
                if (b + size != f->data + f->used) return false;
                size_t q = 8;
                for (uint32_t i = 0; i < sizes.size() && key == 0; ++i) {
                    // An MPEG-4 picture starts with 00 00 01 B6, and the top two bits of the next
                    // byte are its type; 0 is an intra picture, hence the test for below 64. The
                    // index counts from 1, and 0 stands for a fragment without a key frame.
                    if (q + 5 <= size && b[q] == 0 && b[q + 1] == 0 && b[q + 2] == 1 && b[q + 3] == 0xB6 &&
                        b[q + 4] < 64)
                        key = i + 1;
                    q += sizes[i];
                }
                mdat_seen = true;
                stack.clear();
                at = w.n;
                break;
            }
            at += size;
        }
    }
    // The duration and the key frame are taken over only if the media box was reached; a fragment
    // without one is refused.
    if (!mdat_seen) return false;
    double ms = s->timescale != 0 ? double(decode) * 1000.0 / double(s->timescale) : 0.0;
    ms += s->durationCarry;
    // The sample durations are the camera's: a fragment longer than a slot's
    // 32-bit milliseconds (49 days) cannot be dated, the stream is broken.
    if (!(ms < 4294967296.0)) return false;
    f->init = keep;
    f->samples = samples;
    f->key_index = key;
    const uint32_t whole = static_cast<uint32_t>(ms);
    // The fraction is carried into the next fragment, so rounding does not add up. With a
    // timescale of 30000 and 1001 units each, three fragments of 33.37 ms become 33, 33 and 34 ms.
    s->durationCarry = ms - whole;
    f->duration = whole;
    return true;
}

// Posts the parsed fragment with the stream clock as its start and moves the clock on by its
// duration, so the next one begins where this one ends. The clock moves before the slot is
// completed, so a fragment that fails there does not shift the dates of those after it.
int32_t re_Mp4HandOver(CamSocket* s) {
    FrameSlot* f = s->frame;
    if (f == nullptr || s->camera == nullptr) return 0;
    s->frame = nullptr;
    const ReTime when = s->streamClock;
    s->streamClock = re_TimeFromMs(re_TimeMs(s->streamClock) + f->duration);
    if (re_FrameComplete(f, when, 0) < 0) {
        re_FrameRelease(f);
        return 0;
    }
    // A post that fails is not an error of the stream: the flag records it, the slot is released
    // as usual and reading goes on.
    if (re_PostFrame(s->camera, f) != 0) s->flags |= RE_SF_QUEUE_FULL;
    re_FrameRelease(f);
    return 0;
}
