// A recorded-audio request as its client reads it through Apache: curl in the
// background, the stream read until its end record, then the connection shut
// down by its Connection-id (the stream stays open until then).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
