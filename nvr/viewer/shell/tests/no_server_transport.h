// A user-file transport that reaches no server, for the application tests that start offline.
#pragma once

#include <string>
#include <string_view>

#include "nvr/viewer/shell/model_caches.h"

namespace cui_testing {

class NoServer final : public CUI_UserFileTransport {
  public:
    bool GetTime(int32_t, const CUI_ServerAddress&, platform::clock::SystemTime&) override { return false; }
    bool Download(const std::string&, int32_t, const CUI_ServerAddress&) override { return false; }
    bool Upload(const std::string&, int32_t, const CUI_ServerAddress&) override { return false; }
    std::u16string Resolve(std::u16string_view host) override { return std::u16string(host); }
};

}  // namespace cui_testing
