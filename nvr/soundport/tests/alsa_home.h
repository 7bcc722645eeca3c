// ALSA without a sound card for tests: a temporary HOME whose .asoundrc makes
// the default device the file plug-in; ALSA's cached configuration is dropped
// so that the new file is read (and dropped again at the end).
#pragma once

#include <alsa/asoundlib.h>

#include <fstream>
#include <string>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace soundport::testing {

class AlsaHome {
  public:
    explicit AlsaHome(const std::string& asoundrc) {
        std::ofstream(tmp_.path() / ".asoundrc") << asoundrc;
        snd_config_update_free_global();
    }
    ~AlsaHome() { snd_config_update_free_global(); }
    bool ok() const { return tmp_.ok(); }
    const std::filesystem::path& path() const { return tmp_.path(); }

  private:
    platform::testing::TempDir tmp_{"alsa-home"};
    platform::testing::ScopedEnv home_{"HOME", tmp_.path().c_str()};
};

}  // namespace soundport::testing
