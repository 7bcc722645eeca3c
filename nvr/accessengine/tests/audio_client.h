// A recorded-audio request as its client reads it through Apache: curl in the
// background, the stream read until its end record, then the connection shut
// down by its Connection-id (the stream stays open until then).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/subprocess.h"

namespace aetest {

// The complete chunks of an HTTP/1.1 chunked body received so far, decoded.
inline std::string dechunk_prefix(const std::string& raw) {
    std::string out;
    for (size_t pos = 0;;) {
        const size_t eol = raw.find("\r\n", pos);
        if (eol == std::string::npos) break;
        const size_t size = std::strtoul(raw.substr(pos, eol - pos).c_str(), nullptr, 16);
        if (size == 0 || eol + 4 + size > raw.size()) break;
        out += raw.substr(eol + 2, size);
        pos = eol + 4 + size;
    }
    return out;
}

// Where the end record of an audio body ends (past its final zero-size
// chunk), walking the records' own framing ("<hex size>\r\n", bytes, "\r\n")
// behind the text header block; npos while it has not come.
inline size_t audio_end(const std::string& body) {
    size_t pos = body.find("\r\n\r\n");
    if (pos == std::string::npos) return std::string::npos;
    pos += 4;
    bool ended = false;
    for (;;) {
        const size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos) return std::string::npos;
        const size_t size = std::strtoul(body.substr(pos, eol - pos).c_str(), nullptr, 16);
        if (eol + 4 + size > body.size()) return std::string::npos;
        if (ended && size == 0) return eol + 4;
        ended = size == 1 && body[eol + 2] == '\x05';
        pos = eol + 4 + size;
    }
}

// One record of a recorded-audio body: "T" a time record (seconds, centiseconds),
// "B" a sample block (counter, samples), "E" the end record, "K" a keep-alive.
struct AudioRecord {
    char kind = 0;
    uint32_t seconds = 0, centiseconds = 0, counter = 0;
    std::string samples;
};

// Reads an audio body as the audio control does, independently of the
// engine's writer: the text header block up to its empty line, then records
// framed "<hex size>\r\n" bytes "\r\n", up to the final zero-size chunk.
// Empty with `error` set on a framing fault. With `partial` the body is one
// still being received: a record cut off at its end is left out.
inline std::vector<AudioRecord> parse_audio(const std::string& body, std::string& error, bool partial = false) {
    std::vector<AudioRecord> out;
    const size_t head = body.find("\r\n\r\n");
    if (head == std::string::npos || body.find("Content-type: text/plain\r\n") > head) {
        error = "no text header block";
        return {};
    }
    size_t pos = head + 4;
    bool time_follows = false;
    while (pos < body.size()) {
        const size_t eol = body.find("\r\n", pos);
        if (partial && (eol == std::string::npos ||
                        eol + 4 + std::stoul(body.substr(pos, eol - pos), nullptr, 16) > body.size()))
            break;
        if (eol == std::string::npos) {
            error = "no size line at " + std::to_string(pos);
            return {};
        }
        const size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (eol + 4 + size > body.size() || body.compare(eol + 2 + size, 2, "\r\n") != 0) {
            error = "framing at " + std::to_string(pos);
            return {};
        }
        const std::string r = body.substr(eol + 2, size);
        pos = eol + 4 + size;
        const auto u8 = [&](size_t i) { return uint32_t(uint8_t(r[i])); };
        AudioRecord a;
        if (size == 0) {
            break;
        } else if (size == 2 && u8(0) == 7 && u8(1) == 2) {
            time_follows = true;
            continue;
        } else if (size == 8 && u8(0) == 6 && time_follows) {
            a.kind = 'T';
            a.centiseconds = u8(2) << 8 | u8(3);
            a.seconds = u8(4) << 24 | u8(5) << 16 | u8(6) << 8 | u8(7);
            time_follows = false;
        } else if (size == 86 && u8(0) == 2) {
            a.kind = 'B';
            a.counter = u8(2) << 24 | u8(3) << 16 | u8(4) << 8 | u8(5);
            a.samples = r.substr(6);
        } else if (size == 1 && u8(0) == 5) {
            a.kind = 'E';
        } else if (size == 1 && u8(0) == 0) {
            a.kind = 'K';
        } else {
            error = "record of kind " + std::to_string(u8(0)) + " and size " + std::to_string(size);
            return {};
        }
        out.push_back(a);
    }
    return out;
}

// The time (ms) of the newest block, stamped from its time record and
// counter; -1 without one.
inline int64_t newest_block(const std::vector<AudioRecord>& records) {
    int64_t run = -1, newest = -1;
    for (const AudioRecord& r : records) {
        if (r.kind == 'T') run = int64_t(r.seconds) * 1000 + r.centiseconds * 10;
        if (r.kind == 'B' && run >= 0) newest = run + int64_t(r.counter) * 10;
    }
    return newest;
}

// Whether `bytes` holds audio keep-alive records and nothing else.
inline bool only_keepalives(const std::string& bytes) {
    static const std::string keepalive("1\r\n\0\r\n", 6);
    for (size_t at = 0; at < bytes.size(); at += keepalive.size())
        if (bytes.compare(at, keepalive.size(), keepalive) != 0) return false;
    return true;
}

struct AudioStream {
    std::string headers;         // the reply's header block (after any Digest challenge)
    std::string raw;             // the body as received
    std::string body;            // the engine's body (transfer coding removed) up to its end record
    std::string after_end;       // what came after the end record before the shutdown
    std::string shutdown_reply;  // the reply to the shutdown of the audio connection
    int exit_code = -1;          // curl's
};

// Runs the audio request `curl` (argv, without --include) into `file` until the
// end record and then `keepalives` keep-alive records have come within
// `bound`, then `shutdown(connection id)` and waits for curl to end.
inline AudioStream read_audio_stream(std::vector<std::string> curl, const std::filesystem::path& file,
                                     const std::function<std::string(int)>& shutdown, size_t keepalives = 0,
                                     std::chrono::seconds bound = std::chrono::seconds(60)) {
    using namespace nvr::e2e;
    const bool raw_coding = std::find(curl.begin(), curl.end(), "--raw") != curl.end();
    curl.insert(curl.begin() + 1, {"--include", "--no-buffer"});
    AudioStream a;
    // The reply's header block and the engine's body received so far (Apache's
    // transfer coding removed where curl passed it through); false before the headers.
    const auto take = [&](std::string& decoded) {
        std::string out = read_file(file);
        // Digest answers a challenge first: the last header block is the reply's.
        for (size_t e = out.find("\r\n\r\n"); e != std::string::npos && out.compare(e + 4, 5, "HTTP/") == 0;
             e = out.find("\r\n\r\n"))
            out.erase(0, e + 4);
        const size_t head = out.find("\r\n\r\n");
        if (head == std::string::npos || out.compare(0, 5, "HTTP/") != 0) return false;
        a.headers = out.substr(0, head + 2);
        a.raw = out.substr(head + 4);
        const bool chunked = raw_coding && a.headers.find("Transfer-Encoding: chunked") != std::string::npos;
        decoded = chunked ? dechunk_prefix(a.raw) : a.raw;
        return true;
    };
    BackgroundProcess p;
    if (!p.start(curl, environment_with({}), file)) {
        ADD_FAILURE() << "curl did not start";
        return a;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string decoded;
    size_t end = std::string::npos;
    const auto arrived = [&] {
        if (!take(decoded) || (end = audio_end(decoded)) == std::string::npos) return false;
        const std::string after = decoded.substr(end);
        return after.size() >= 6 * keepalives && only_keepalives(after.substr(0, 6 * keepalives));
    };
    while (!arrived()) {
        if (std::chrono::steady_clock::now() >= deadline || p.wait(std::chrono::milliseconds(0)) != -2) {
            ADD_FAILURE() << "no end record (and " << keepalives
                          << " keep-alives) within the bound; received:\n"
                          << read_file(file);
            p.stop(std::chrono::seconds(5));
            return a;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    a.body = decoded.substr(0, end);
    const size_t id_at = a.headers.find("Connection-id: ");
    if (id_at == std::string::npos) {
        ADD_FAILURE() << "no Connection-id in " << a.headers;
        p.stop(std::chrono::seconds(5));
        return a;
    }
    a.shutdown_reply = shutdown(std::atoi(a.headers.c_str() + id_at + 15));
    a.exit_code = p.wait(bound);
    (void)take(decoded);
    a.after_end = decoded.substr(std::min(end, decoded.size()));
    return a;
}

}  // namespace aetest
