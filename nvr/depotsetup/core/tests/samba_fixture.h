// A real network share for the tests of DepotSetup's network drives: Samba
// serves two folders ("rec" writable, "ro" read-only) on a free loopback
// port, smbnetfs mounts the SMB network (no kernel CIFS) in the temporary
// data folder, and the connector finds the share there. What the tool leaves
// is read from the served folders on the server's side (`served`).
//
// Needs root (mounting), smbd, smbpasswd, smbnetfs, a usable /dev/fuse and
// python3. A plain container has no FUSE, so these packages are not in the
// project's list: without them the tests skip, under CI=true as well.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "deploy/testing/subprocess.h"
#include "nvr/lib/support/netdrive.h"
#include "platform/fs/file_io.h"
#include "platform/testing/ports.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace nvr::depotsetup_testing {

using namespace std::chrono_literals;

inline constexpr auto kSambaBound = 30s;
inline constexpr const char* kSharePassword = "share pw 1";

// The '%x' texts of this machine's IPv4 addresses other than loopback, as
// Python's ipaddress writes them: the host name's addresses and each
// interface's.
inline std::set<std::string> addresses_by_python() {
    const char* py =
        "import fcntl, ipaddress, socket, struct\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "found = set()\n"
        "try: found.update(socket.gethostbyname_ex(socket.gethostname())[2])\n"
        "except OSError: pass\n"
        "for _, name in socket.if_nameindex():\n"
        "    try: found.add(socket.inet_ntoa(fcntl.ioctl(s.fileno(), 0x8915,\n"
        "                   struct.pack('256s', name.encode()[:15]))[20:24]))\n"
        "    except OSError: pass\n"
        "for a in found:\n"
        "    ip = ipaddress.IPv4Address(a)\n"
        "    if not ip.is_loopback: print('%x' % int(ip))\n";
    const nvr::e2e::ProcessResult r = nvr::e2e::run_process({"python3", "-c", py});
    std::set<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

inline bool mounted_at(const std::filesystem::path& dir) {
    std::string table;
    if (platform::fs::read_file("/proc/self/mountinfo", table)) return false;
    return table.find(" " + dir.string() + " ") != std::string::npos;
}

class SambaShare : public platform::testing::TempDazRootTest {
  protected:
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "mounting the share needs root; not run";
        for (const char* tool : {"smbd", "smbpasswd", "smbnetfs", "python3"}) {
            if (!nvr::e2e::find_in_path(tool).empty()) continue;
            if (platform::testing::in_ci())
                FAIL() << tool << " is required in CI (Debian packages samba, smbnetfs)";
            GTEST_SKIP() << tool << " is not installed (Debian packages samba, smbnetfs, python3); not run";
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse; not run";
        port_ = platform::testing::free_loopback_port();
        ASSERT_NE(port_, 0);
        const auto& d = tmp_.path();
        for (const char* sub : {"smb/private", "smb/lock", "smb/state", "smb/cache", "smb/pid", "smb/ncalrpc",
                                "smb/home/.smb", "served/rec", "served/ro", "mnt"})
            std::filesystem::create_directories(d / sub);
        const std::string s = (d / "smb").string();
        const std::pair<const char*, std::string> global[] = {
            {"server role", "standalone server"},
            {"smb ports", std::to_string(port_)},
            {"interfaces", "127.0.0.1"},
            {"bind interfaces only", "yes"},
            {"disable netbios", "yes"},
            {"server min protocol", "SMB2"},
            {"map to guest", "never"},
            {"load printers", "no"},
            {"printcap name", "/dev/null"},
            {"private dir", s + "/private"},
            {"lock directory", s + "/lock"},
            {"state directory", s + "/state"},
            {"cache directory", s + "/cache"},
            {"pid directory", s + "/pid"},
            {"ncalrpc dir", s + "/ncalrpc"},
            {"passdb backend", "tdbsam:" + s + "/private/passdb.tdb"},
            {"log file", s + "/smbd.log"},
        };
        std::string conf = "[global]\n";
        for (const auto& [key, value] : global) conf += "  " + std::string(key) + " = " + value + "\n";
        for (const char* share : {"rec", "ro"}) {
            conf += "[" + std::string(share) + "]\n  path = " + (d / "served" / share).string() +
                    "\n  valid users = root\n  read only = " + (share == std::string("ro") ? "yes" : "no") +
                    "\n";
        }
        std::ofstream(d / "smb/smb.conf") << conf;
        const auto added = nvr::e2e::run_process({"smbpasswd", "-c", s + "/smb.conf", "-s", "-a", "root"}, {},
                                                 std::string(kSharePassword) + "\n" + kSharePassword + "\n");
        ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
        // In a session of its own: smbd ends its whole process group when it stops.
        ASSERT_TRUE(smbd_.start({nvr::e2e::find_in_path("smbd"), "--foreground", "--debug-stdout", "-d", "2",
                                 "--configfile=" + s + "/smb.conf"},
                                {}, d / "smb/smbd.out"));
        ASSERT_TRUE(nvr::e2e::wait_for_text(d / "smb/smbd.out", "waiting for connections", kSambaBound))
            << nvr::e2e::read_file(d / "smb/smbd.out");

        // smbnetfs reads its settings and the SMB client's from $HOME/.smb.
        std::ofstream(d / "smb/home/.smb/smb.conf")
            << "[global]\n  client min protocol = SMB2\n  smb ports = " << port_
            << "\n  disable netbios = yes\n";
        {
            std::ofstream auth(d / "smb/home/.smb/smbnetfs.conf");
            auth << "auth \"127.0.0.1\" \"root\" \"" << kSharePassword
                 << "\"\nsmb_query_browsers \"false\"\n";
        }
        std::filesystem::permissions(
            d / "smb/home/.smb/smbnetfs.conf",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const auto mount = nvr::e2e::run_process(
            {"smbnetfs", (d / "mnt").string(), "-o",
             "config=" + (d / "smb/home/.smb/smbnetfs.conf").string() + ",log_file=" + s + "/smbnetfs.log"},
            {"HOME=" + (d / "smb/home").string()}, {}, kSambaBound);
        if (mount.exit_code != 0 || !mounted_at(d / "mnt"))
            GTEST_SKIP() << "smbnetfs could not mount here (" << mount.err << "); not run";
        mounted_ = true;
        // smbnetfs names a server on another port "host:port".
        server_ = "\\\\127.0.0.1:" + std::to_string(port_);
        nvr_SetNetDriveConnector(std::make_unique<VerifyingConnector>());
        address_ = nvr_PcAddressText();
        if (!address_) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    }
    void TearDown() override {
        nvr_SetNetDriveConnector(nullptr);
        if (mounted_) {
            const auto r =
                nvr::e2e::run_process({"umount", (tmp_.path() / "mnt").string()}, {}, {}, kSambaBound);
            if (r.exit_code != 0)
                (void)nvr::e2e::run_process({"umount", "-l", (tmp_.path() / "mnt").string()});
        }
        if (smbd_.running()) smbd_.stop(kSambaBound);
        platform::testing::TempDazRootTest::TearDown();
    }
    std::string folder(const char* share, const char* sub) const {
        return server_ + "\\" + share + "\\" + sub;
    }
    // Where the share is seen on this PC: below the smbnetfs mount.
    std::filesystem::path mounted(const char* share) const {
        return tmp_.path() / "mnt" / ("127.0.0.1:" + std::to_string(port_)) / share;
    }
    // A marker as the server stores it.
    std::filesystem::path served(const char* share, const char* sub, const char* name) const {
        return tmp_.path() / "served" / share / sub / "Pelorin-DAZ" / "conf" / name;
    }

    uint16_t port_ = 0;
    nvr::e2e::BackgroundProcess smbd_;
    bool mounted_ = false;
    std::string server_;
    std::optional<std::string> address_;
};

}  // namespace nvr::depotsetup_testing
