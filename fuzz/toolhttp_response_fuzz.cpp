// Fuzz target for the tools' HTTP client's answer handling: a loopback server
// sends the bytes as the whole answer (head and body) and closes; the client
// reads it into CamParam's rooms. Invariants: the code is one of the client's;
// a body is kept only with code 0 and fits the room with its terminator; the
// head is kept only when it fits its room.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/check.h"
#include "platform/testing/scripted_http_server.h"
#include "tools/lib/toolhttp/tool_http_client.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    platform::testing::ScriptedHttpServer server([&](platform::testing::ScriptedConnection& c) {
        if (c.read_request()) c.send(answer);
    });
    if (!server.ok()) return 0;
    CHttpClient client;
    client.SetTimeouts({std::chrono::milliseconds(1000), std::chrono::milliseconds(1000),
                        std::chrono::milliseconds(1000)});
    if (client.Connect("127.0.0.1", server.port(), false, "", 0) != 0) return 0;
    if (client.OpenRequest("/admin/-set-?lg=en&em=2&el=ra00", "", "") != 0) return 0;
    const int32_t sent = client.SendRequest();
    check(sent == 0 || sent == 1003 || sent == 1004, "send code");
    if (sent != 0) return 0;
    std::string body, head;
    const int32_t rc = client.ReceiveResponse(body, 512, &head, 256);
    static const std::set<int32_t> kCodes = {0, 1001, 1002, 1010, 8011, 8013, 8015, 8016, 8019};
    check(kCodes.count(rc) == 1, "receive code");
    check(rc == 0 || body.empty(), "a body kept with a failure");
    check(body.size() < 512, "body beyond its room");
    check(head.size() < 256, "head beyond its room");
    client.Disconnect();
    return 0;
}
