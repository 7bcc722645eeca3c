// HTTP requests through the curl program: the client the end-to-end tests
// check the server side against, run with argv and bounded waits.
#pragma once

#include <string>
#include <vector>

namespace nvr::e2e {

struct HttpReply {
    int status = 0;  // 0 when no reply came
    std::string body;
    std::string error;  // curl's complaint, when any
};

// Arguments for a GET of url, with Digest credentials "user:password" unless
// empty; the path is sent as written (no "/./" clean-up by curl); the status
// follows the body on a line of its own.
std::vector<std::string> curl_get_args(const std::string& curl, const std::string& url,
                                       const std::string& credentials);

// Runs that GET (at most 60 s) and splits the reply.
HttpReply curl_get(const std::string& curl, const std::string& url, const std::string& credentials);

}  // namespace nvr::e2e
