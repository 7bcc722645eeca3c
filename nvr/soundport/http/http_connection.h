// HttpConnection: the control's own HTTP/1.0 and 1.1 client over one
// TcpSocket. Writes each request byte for byte (header lines in the byte order
// of their names, the client header block, an optional proxy's absolute form,
// streamed bodies in chunks), reads the reply as a stream of records handed to
// a RecordHandler, and answers a Digest challenge once. BufferedHttpConnection
// keeps the whole body instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/soundport/audio/text_utils.h"
#include "nvr/soundport/http/base_types.h"
#include "nvr/soundport/http/tcp_socket.h"

namespace soundport {

// Header names ordered by their bytes as unsigned values (so every upper-case
// letter sorts before every lower-case one), each name once.
using HttpHeaderMap = std::map<std::string, std::string>;

// Statuses of Execute besides the HTTP codes.
inline constexpr int kHttpNoConnection = -1;
// A URL piece, header or credential held CR, LF or NUL: nothing was sent.
inline constexpr int kHttpUnsafeRequest = -20;

// Limits on sizes taken from the wire.
inline constexpr int kMaxRecordChunk = 64 * 1024;       // records are at most 200 bytes
inline constexpr int kMaxTransportChunk = 1024 * 1024;  // a proxy's or server's own chunks
inline constexpr size_t kMaxPictureBody = 8u << 20;
inline constexpr size_t kMaxTextBody = 1u << 20;

class RecordHandler {
  public:
    // One decoded chunk; complete is false for a chunk the end of the stream
    // cut short. False ends the response.
    virtual bool OnRecord(bool complete, const uint8_t* data, int length) = 0;
    virtual void OnConnectionId(const std::string& value) = 0;

  protected:
    ~RecordHandler() = default;
};

class BodyProvider {
  public:
    // The next piece (or null) with *more = true when one was produced and
    // *length its bytes. A piece whose first byte is 0 is skipped; a null
    // piece or length 0 ends the body (the last-chunk mark).
    virtual const uint8_t* NextRecord(bool* more, int* length) = 0;

  protected:
    ~BodyProvider() = default;
};

// Reads a number whose last character names its base ("b" binary, "h" hex,
// else decimal); -1 for a malformed one or a text of 100 characters or more.
int ParseNumber(std::string_view text);

// True when the text holds no CR, LF or NUL.
bool SafeHeaderText(std::string_view text);

class HttpConnection : public LockableObject {
  public:
    HttpConnection() = default;
    ~HttpConnection() override;

    void SetProxy(const std::string& host, int port);
    void SetCredentials(const std::string& user, const std::string& password);
    void SetKeepAlive(bool on) { keep_alive_ = on; }
    void SetHttp11(bool on = true) { http_version_ = on ? 11 : 10; }
    void SetForcedChunked(bool on = true) { forced_chunked_ = on; }
    void SetBlockSize(int n) { block_size_ = n; }
    int BlockSize() const { return block_size_; }
    void SetBodyStreaming(int chunk_buffer_size, int chunks_per_send, bool deferred_length);
    void SetContentType(const std::string& type) { content_type_ = type; }
    void SetConnectTimeout(int seconds) { connect_timeout_s_ = seconds; }
    void SetReceiveTimeout(int seconds) { receive_timeout_s_ = seconds; }
    bool UsesProxy() const { return proxy_; }

    int Get(const std::string& url, HttpHeaderMap* headers, RecordHandler* handler = nullptr);
    int Post(const std::string& url, HttpHeaderMap* headers, const uint8_t* body, int length);
    int PostStream(const std::string& url, HttpHeaderMap* headers, BodyProvider* provider,
                   RecordHandler* handler);
    virtual int Execute(const std::string& method, const std::string& url, HttpHeaderMap* headers,
                        const uint8_t* body, int length, RecordHandler* handler, BodyProvider* provider);

    // Execute's second half: reads the reply of a request already written.
    // With may_answer_401, a 401 prepares the Digest answer and sets *retry.
    // Public for the fuzz target, which hands it a socket of its own.
    virtual int ReadReply(const std::string& method, const std::string& url, RecordHandler* handler,
                          bool may_answer_401, bool* retry);
    // Takes a connected descriptor as the connection's socket.
    void AdoptSocket(int fd);

    int ContentLength() const { return content_length_; }
    const std::vector<uint8_t>& Body() const { return body_; }
    const HttpHeaderMap& ResponseHeaders() const { return response_; }

    // From another thread: the request in progress (and any to come until
    // ClearAbort) ends at once; the socket is shut down, not closed.
    void Abort();
    void ClearAbort();
    bool SocketOpen() const;
    // Closes and deletes the socket (owner's thread only, after the worker ended).
    void CloseSocket();

  protected:
    int Prepare(UrlParts& parts, const std::string& url, HttpHeaderMap* headers);
    int WriteRequest(const UrlParts& parts, const std::string& method, HttpHeaderMap* headers,
                     const uint8_t* body, int length, BodyProvider* provider);
    bool SendLine(std::string_view text);
    bool Flush();

    uint8_t ReadByte(bool* ended);
    std::string ReadLine(bool* ended);
    // The status line, after any empty lines; false when the stream ended.
    bool ReadStatus(int* status, std::string* version, bool* ended);
    void StoreHeader(const std::string& line, std::string* name, std::string* value);
    // Keep-alive decision: closes the socket unless every rule lets it stay.
    void DecideKeepAlive(int status, const std::string& version);
    // A non-200 from a server whose "Server" does not begin with "KX" is a
    // connection failure, except 401.
    static int ServerRule(int status, const std::string& server);
    bool ValidateRequest(const std::string& url, const HttpHeaderMap* headers) const;
    // The chunked body of a 200 as records; false for a refused or
    // unreadable first chunk or a size over the cap.
    bool ReadRecords(RecordHandler* handler);

    // Digest: reads the rest of a 401 reply and prepares the answer.
    void ComputeDigest(const std::string& method, const std::string& uri);

    int ReceiveTimeoutMs() const { return receive_timeout_s_ * 1000; }
    // Reads through the transport's own chunked coding from here on.
    void StartTransportDechunking() { transport_chunked_ = true, transport_left_ = 0; }

    std::unique_ptr<TcpSocket> socket_;
    mutable std::mutex socket_mutex_;
    std::atomic<bool> aborted_{false};

    bool keep_alive_ = false;
    int block_size_ = 1460;
    int http_version_ = 10;
    std::string proxy_host_;
    int proxy_port_ = 0;
    bool proxy_ = false;
    std::string user_, password_;
    bool auth_ = false;
    bool digest_pending_ = false;
    std::string digest_answer_;
    uint32_t digest_nc_ = 0;

    std::vector<uint8_t> rbuf_ = std::vector<uint8_t>(32768);
    int rcount_ = 0;
    int rpos_ = 0;
    bool transport_chunked_ = false;
    int64_t transport_left_ = 0;
    bool transport_ended_ = false;

    HttpHeaderMap response_;
    int content_length_ = -1;
    std::vector<uint8_t> body_;
    std::string content_type_;
    int chunk_buffer_size_ = 4096;
    int chunks_per_send_ = 1;
    bool forced_chunked_ = false;
    bool deferred_length_ = false;
    int connect_timeout_s_ = 30;
    int receive_timeout_s_ = 30;

    std::string out_;  // request bytes not yet sent
};

class BufferedHttpConnection : public HttpConnection {
  public:
    // Bodies over the limit end the request with -1.
    void SetBodyLimit(size_t bytes) { body_limit_ = bytes; }
    int Execute(const std::string& method, const std::string& url, HttpHeaderMap* headers,
                const uint8_t* body, int length, RecordHandler* handler, BodyProvider* provider) override;
    int ReadReply(const std::string& method, const std::string& url, RecordHandler* handler,
                  bool may_answer_401, bool* retry) override;

  private:
    size_t body_limit_ = kMaxTextBody;
};

}  // namespace soundport
