// What a simulated camera server saw and sent, for tests to check: every
// request as received and every frame, fragment or audio record as sent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/md_camera.h"
#include "sim/media.h"

namespace camsim {

struct RequestRecord {
    int64_t timeMs = 0;       // wall clock, milliseconds since 1970
    int64_t steadyMs = 0;     // steady clock, milliseconds (intervals between requests)
    uint64_t connection = 0;  // connection id, counted from 1 per server
    uint16_t peerPort = 0;    // the client's source port
    std::string raw;          // request line and headers as received, credentials masked
    bool authorised = false;  // the request's credentials were accepted
    std::string user;         // the user its Authorization header names (empty: none)
    std::string path;         // decoded path, for matching
    std::string target;
    std::string version;          // "HTTP/1.1", "HTTP/1.0"
    uint64_t sequence = 0;        // counted from 1 per server
    int status = 0;               // reply status sent (0: none, e.g. closed without a reply)
    std::string moonfieldStatus;  // "Moonfield-Status" value sent ("0", "501 Unknown Connection ID")
    size_t bodyLength = 0;        // a POST body read: its length and lower-case hex SHA-256
    std::string bodySha256;
};

enum class MediaKind { Jpeg, Mpeg4, Audio };

struct FrameRecord {
    uint64_t sequence = 0;  // counted from 1 per server, over all kinds
    int camera = 0;         // camera number 1-4 (0: server-wide, e.g. audio)
    MediaKind kind = MediaKind::Jpeg;
    size_t length = 0;
    std::string sha256;        // lower-case hex of the bytes sent
    int64_t cameraTimeMs = 0;  // camera clock put into the frame (0: none)
    uint64_t connection = 0;
    int64_t steadyMs = 0;  // steady clock when the frame was handed to its connection, milliseconds
    // For a picture served to an md session after another of its size: the
    // ground truth of what changed since that one (kept for the newest
    // Observation::kMaxChangeMaps such frames).
    std::shared_ptr<const BlockChanges> changes;
};

// The request head with the value of an Authorization header replaced by
// its scheme and "***": credentials never reach a log.
std::string mask_credentials(const std::string& raw);

// Lower-case hex SHA-256 of a byte range (OpenSSL's libcrypto).
std::string sha256_hex(const uint8_t* data, size_t size);

// Both logs keep the newest entries only, so a long camsim run stays bounded.
class Observation {
  public:
    static constexpr size_t kMaxEntries = 100000;

    // Adds a request and gives its sequence number, for setReply.
    uint64_t addRequest(RequestRecord r);
    // Records the reply status (and Moonfield-Status) of a logged request.
    void setReply(uint64_t sequence, int status, const std::string& moonfieldStatus);
    FrameRecord addFrame(int camera, MediaKind kind, const Bytes& data, int64_t cameraTimeMs,
                         uint64_t connection, std::shared_ptr<const BlockChanges> changes = nullptr);
    static constexpr size_t kMaxChangeMaps = 1024;
    // The sound payload sent, per connection, when switched on (off by
    // default); at most kMaxPayload bytes per connection are kept.
    static constexpr size_t kMaxPayload = 1 << 20;
    void setPayloadLogging(bool on);
    void addSoundPayload(uint64_t connection, const uint8_t* data, size_t size);
    Bytes soundPayload(uint64_t connection) const;
    // With payload logging on, the bytes of the newest kMaxPictures JPEG
    // frames sent, by frame sequence; empty for one not kept.
    static constexpr size_t kMaxPictures = 64;
    Bytes pictureBytes(uint64_t sequence) const;
    // The speaker log: every record a talk upload delivered, in order of
    // arrival, as received (audio {02 00 counter32 80 bytes}, silence
    // {04 level counter32}, time {06 00 hh hh ss ss ss ss}).
    void addSpeakerRecord(Bytes record);
    std::vector<Bytes> speakerLog() const;
    std::vector<RequestRecord> requests() const;
    std::vector<FrameRecord> frames() const;
    // Connections the server has finished serving and shut (the client
    // closed its side, a stream ended, or the connection stayed idle), in
    // the order they ended; the ids of RequestRecord and FrameRecord.
    void addConnectionEnd(uint64_t connection);
    std::vector<uint64_t> endedConnections() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<RequestRecord> requests_;
    std::vector<FrameRecord> frames_;
    std::vector<uint64_t> ended_;
    uint64_t nextSequence_ = 1;
    uint64_t nextRequest_ = 1;
    bool payloadLogging_ = false;
    std::map<uint64_t, Bytes> payload_;
    std::vector<Bytes> speaker_;
    std::map<uint64_t, Bytes> pictures_;
    std::vector<uint64_t> changeMaps_;  // frames holding a ground-truth map, oldest first
};

}  // namespace camsim
