// Request and frame logs of a simulated camera server.
#include "sim/observe.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

#include "sim/http.h"

namespace camsim {

// Keeps mutex-guarded logs of what a simulated server received and sent. A request is logged first
// and gets its reply status later, found by the sequence number handed out when it was added. A
// frame is hashed and numbered before it is stored, and the same number keys its kept picture
// bytes and its place in the list of change maps. Old entries are dropped from the front as the
// logs grow. Readers get copies made under the lock, so a test can go through them while logging
// continues.
std::string sha256_hex(const uint8_t* data, size_t size) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

std::string mask_credentials(const std::string& raw) {
    std::string out;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        // The line keeps its newline, and a last line without one runs to the end, so the lines
        // passed through add up to the exact input.
        end = end == std::string::npos ? raw.size() : end + 1;
        std::string_view line(raw.data() + pos, end - pos);
        pos = end;
        if (!istarts_with(line, "Authorization:")) {
            out += line;
            continue;
        }
        size_t textEnd = line.find_last_not_of("\r\n") + 1;
        std::string_view value = line.substr(14, textEnd - 14);
        // A blank value makes the search return npos; the clamp then removes the whole value,
        // since remove_prefix must not go past the end.
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        out += "Authorization: ";
        // "Authorization: Basic abc" comes out as "Authorization: Basic ***", with its line ending
        // put back below.
        out += value.substr(0, value.find(' '));
        out += " ***";
        out += line.substr(textEnd);
    }
    return out;
}

// Call with the mutex held. Trimming goes down to nine tenths of the limit: at 100001 entries the
// oldest 10001 go and 90000 stay, so the costly erase at the front is rare.
template <typename T>
static void keep_bounded(std::vector<T>& v) {
    if (v.size() > Observation::kMaxEntries)
        v.erase(v.begin(), v.begin() + long(v.size() - Observation::kMaxEntries * 9 / 10));
}

uint64_t Observation::addRequest(RequestRecord r) {
    std::lock_guard lock(mutex_);
    r.sequence = nextRequest_++;
    const uint64_t seq = r.sequence;
    requests_.push_back(std::move(r));
    keep_bounded(requests_);
    return seq;
}

void Observation::setReply(uint64_t sequence, int status, const std::string& moonfieldStatus) {
    std::lock_guard lock(mutex_);
    // Searched from the newest end, where a request still awaiting its reply is likely to be. One
    // already trimmed or cleared is not found, and the status is dropped.
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
        if (it->sequence != sequence) continue;
        if (it->status == 0) {  // the first reply head of an exchange counts
            it->status = status;
            it->moonfieldStatus = moonfieldStatus;
        }
        return;
    }
}

FrameRecord Observation::addFrame(int camera, MediaKind kind, const Bytes& data, int64_t cameraTimeMs,
                                  uint64_t connection, std::shared_ptr<const BlockChanges> changes) {
    FrameRecord f;
    f.camera = camera;
    f.kind = kind;
    f.length = data.size();
    // Hashing runs before the lock is taken, so a large frame does not hold up other threads.
    f.sha256 = sha256_hex(data.data(), data.size());
    f.cameraTimeMs = cameraTimeMs;
    f.connection = connection;
    f.steadyMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::lock_guard lock(mutex_);
    // Numbered under the same lock as the push below, so frames_ stays sorted by sequence, which
    // the binary search for old maps relies on.
    f.sequence = nextSequence_++;
    if (payloadLogging_ && kind == MediaKind::Jpeg) {
        pictures_[f.sequence] = data;
        // The map is ordered by sequence, so its first entry is the oldest picture.
        if (pictures_.size() > kMaxPictures) pictures_.erase(pictures_.begin());
    }
    if (changes) {
        f.changes = std::move(changes);
        changeMaps_.push_back(f.sequence);
        if (changeMaps_.size() > kMaxChangeMaps) {
            // The oldest map goes; its record stays.
            const uint64_t old = changeMaps_.front();
            changeMaps_.erase(changeMaps_.begin());
            auto it = std::lower_bound(frames_.begin(), frames_.end(), old,
                                       [](const FrameRecord& r, uint64_t s) { return r.sequence < s; });
            // The record may already have been trimmed from frames_, and lower_bound then lands on
            // a newer one; without the comparison that one would lose its map.
            if (it != frames_.end() && it->sequence == old) it->changes.reset();
        }
    }
    frames_.push_back(f);
    keep_bounded(frames_);
    return f;
}

std::vector<RequestRecord> Observation::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FrameRecord> Observation::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void Observation::addConnectionEnd(uint64_t connection) {
    std::lock_guard lock(mutex_);
    ended_.push_back(connection);
    keep_bounded(ended_);
}

std::vector<uint64_t> Observation::endedConnections() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

// The sequence counters and the logging switch are left alone, so numbers given out before a clear
// are not used again.
void Observation::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    frames_.clear();
    ended_.clear();
    payload_.clear();
    speaker_.clear();
    pictures_.clear();
    changeMaps_.clear();
}

Bytes Observation::pictureBytes(uint64_t sequence) const {
    std::lock_guard lock(mutex_);
    auto it = pictures_.find(sequence);
    return it == pictures_.end() ? Bytes{} : it->second;
}

void Observation::addSpeakerRecord(Bytes record) {
    std::lock_guard lock(mutex_);
    speaker_.push_back(std::move(record));
    keep_bounded(speaker_);
}

std::vector<Bytes> Observation::speakerLog() const {
    std::lock_guard lock(mutex_);
    return speaker_;
}

void Observation::setPayloadLogging(bool on) {
    std::lock_guard lock(mutex_);
    payloadLogging_ = on;
}

void Observation::addSoundPayload(uint64_t connection, const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    if (!payloadLogging_) return;
    Bytes& log = payload_[connection];
    // Keeps the first bytes of a connection and drops the rest: with 1048000 already held, a chunk
    // of 1000 is cut to 576. The inner min keeps the subtraction from wrapping below zero.
    log.insert(log.end(), data, data + std::min(size, kMaxPayload - std::min(kMaxPayload, log.size())));
}

Bytes Observation::soundPayload(uint64_t connection) const {
    std::lock_guard lock(mutex_);
    auto it = payload_.find(connection);
    return it == payload_.end() ? Bytes{} : it->second;
}

}  // namespace camsim
