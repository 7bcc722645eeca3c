// ReadOnlyFolder: a folder the tests cannot write into while the object lives, also when they
// run as root.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

// A folder nothing can be created in while this lives: its write bits off and, when the tests
// run as root (whom file modes do not stop), the calling thread's capability to override them set
// aside. Whatever writes into it must do so on the thread that made this.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        using std::filesystem::perms;
        std::filesystem::permissions(folder_, perms::owner_read | perms::owner_exec | perms::group_read |
                                                  perms::group_exec | perms::others_read |
                                                  perms::others_exec);
        if (::geteuid() == 0) overridden_ = SetModeOverride(false);
    }
    ~ReadOnlyFolder() {
        if (overridden_) SetModeOverride(true);
        std::error_code ec;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // Creating a file in the folder is refused.
    bool Refuses() const {
        const auto probe = folder_ / "probe";
        std::FILE* f = std::fopen(probe.c_str(), "wb");
        if (f == nullptr) return true;
        std::fclose(f);
        std::filesystem::remove(probe);
        return false;
    }

  private:
    static bool SetModeOverride(bool on) {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &head, data) != 0) return false;
        const uint32_t bit = 1u << CAP_DAC_OVERRIDE;
        if (!on && (data[0].effective & bit) == 0) return false;  // nothing to give back later
        data[0].effective = on ? data[0].effective | bit : data[0].effective & ~bit;
        return ::syscall(SYS_capset, &head, data) == 0;
    }

    std::filesystem::path folder_;
    bool overridden_ = false;
};
