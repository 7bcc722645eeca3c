// GET requests through the curl program for end-to-end tests.
#include "deploy/testing/curl_client.h"

#include <chrono>
#include <cstdlib>

#include "deploy/testing/subprocess.h"

namespace nvr::e2e {

// Builds the argument vector for one curl run, then turns the captured output into a status and a
// body. The write-out text puts a newline and the status code after the body, and curl_get splits
// there.
std::vector<std::string> curl_get_args(const std::string& curl, const std::string& url,
                                       const std::string& credentials) {
    std::vector<std::string> args = {curl, "--silent", "--show-error", "--max-time", "60", "--path-as-is"};
    if (!credentials.empty()) args.insert(args.end(), {"--digest", "--user", credentials});
    args.insert(args.end(), {"--write-out", "\n%{http_code}", url});
    return args;
}

HttpReply curl_get(const std::string& curl, const std::string& url, const std::string& credentials) {
    // Ten seconds more than curl's own limit, so curl can report a timeout itself.
    const ProcessResult p =
        run_process(curl_get_args(curl, url, credentials), {}, {}, std::chrono::seconds(70));
    HttpReply reply;
    reply.error = p.err;
    const size_t nl = p.out.rfind('\n');
    if (p.exit_code != 0 || nl == std::string::npos) {
        reply.error += " (curl exit " + std::to_string(p.exit_code) + ")";
        return reply;
    }
    // Splitting at the last newline keeps those inside the body: "a\nb\n200" gives body "a\nb" and
    // status 200.
    reply.body = p.out.substr(0, nl);
    reply.status = std::atoi(p.out.c_str() + nl + 1);
    return reply;
}

}  // namespace nvr::e2e
