// One HTTP request made inside the test process through libcurl, the library the curl
// program is built on: the end-to-end tests' short requests (a control command, a ping, a
// posted configuration) without starting a client program for each, which costs far more
// processor time than the request itself. Streaming clients that live beside the test
// (a data connection) stay curl programs of their own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace nvr::e2e {

struct HttpCall {
    std::string url;                   // sent as written: no "/./" or "/../" clean-up
    std::string credentials;           // "user:password" for Digest, or empty
    std::vector<std::string> headers;  // "Name: value" lines added to the request
    bool post = false;                 // POST of `body`, else GET
    std::string body;
    std::chrono::seconds max_time{60};  // the whole request, as the curl program's --max-time
};

// What came back; a request that failed part way (the server closed early, the time ran out)
// keeps what had arrived, as the curl program would have shown it.
struct HttpCallReply {
    bool done = false;  // the whole reply came (any status)
    int status = 0;     // 0 when no status line came
    // The last header block as received, each line with its CR LF and without the blank line
    // that ends the block (a Digest login answers a challenge first: that block is dropped).
    std::string headers;
    std::string body;
    std::string error;  // libcurl's complaint, when the request failed
};

HttpCallReply http_call(const HttpCall& call);

}  // namespace nvr::e2e
