// One HTTP request through libcurl inside the test process (http_call.h).
#include "deploy/testing/http_call.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

namespace nvr::e2e {

namespace {

// Performs one blocking request on a fresh libcurl easy handle and gathers the outcome in an
// HttpCallReply. During curl_easy_perform, libcurl hands received data to the two collect
// callbacks, which append to strings owned by http_call. The status and error text are read
// afterwards, and whatever arrived before a failure stays in the reply.
size_t http_call_collect_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // libcurl takes any other count as a write error and aborts the transfer.
    return size * count;
}

// Keeps the last header block: a status line starts a new one (a Digest challenge's 401, an
// interim 100 Continue); the blank line that ends a block is left out.
size_t http_call_collect_header(char* data, size_t size, size_t count, void* user) {
    std::string& headers = *static_cast<std::string*>(user);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) headers.clear();
    if (line != "\r\n" && line != "\n") headers += line;
    return size * count;
}

// The curl program's own User-Agent, so that a server sees the same request as from it.
std::string http_call_user_agent() {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return std::string("curl/") + (v != nullptr && v->version != nullptr ? v->version : "");
}

}  // namespace

HttpCallReply http_call(const HttpCall& call) {
    static std::once_flag global_init;
    // Global setup runs once per process, and threads making their first call together wait here
    // until it is done.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpCallReply reply;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        reply.error = "curl_easy_init failed";
        return reply;
    }
    curl_slist* headers = nullptr;
    // The list copies each string, but the handle only points to the list, so it must live until
    // the transfer ends.
    for (const std::string& h : call.headers) headers = curl_slist_append(headers, h.c_str());
    const std::string agent = http_call_user_agent();
    char error[CURL_ERROR_SIZE] = {};
    std::string received_headers;
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for timeouts, which is needed when other threads run in the
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(call.max_time.count()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    if (!call.credentials.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
        curl_easy_setopt(curl, CURLOPT_USERPWD, call.credentials.c_str());
    }
    if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (call.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the body, so call.body must stay unchanged until the transfer
        // ends. The explicit size below lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, http_call_collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, http_call_collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received_headers);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // Read even after a failure: a reply cut off after its status line keeps that status, with
    // done false.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    reply.done = rc == CURLE_OK;
    reply.status = int(status);
    reply.headers = std::move(received_headers);
    // The buffer can stay empty on failure, so the general text for the code stands in.
    if (rc != CURLE_OK) reply.error = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace nvr::e2e
