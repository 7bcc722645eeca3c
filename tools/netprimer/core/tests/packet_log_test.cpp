// The packet log: the lines of a received datagram and of a reply (password
// and credential bytes masked), the option dump, the file's mode, the
// truncation at the first entry of a run and the cap.
#include "tools/netprimer/core/npr_packet_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/temp_dir.h"
#include "tools/netprimer/core/tests/camera_datagram.h"

namespace netprimer {
namespace {

using namespace netprimer::testing;
using platform::clock::FakeClock;
using platform::clock::WallTime;

// 2023-11-14 22:13:20 UTC.
const WallTime kNow{std::chrono::seconds{1'700'000'000}};

Datagram CameraDiscover() {
    CameraPacket p;
    p.source = Ip(198, 51, 100, 9);
    p.options = Cat({Opt(53, {1}), kTag, kEnd});
    Datagram d = Make(p);
    // The high byte of the flags field at offset 10, which the entry prints as "broadcast flag :
    // 8000".
    d.bytes[10] = 0x80;
    // Offset 44 is the server host name, after 28 bytes of fields and 16 of hardware address. The
    // line break inside it must come out as "cam.era"; copied as it is, a datagram could start a
    // log line of its own.
    std::memcpy(d.bytes.data() + 44, "cam\nera", 7);
    return d;
}

TEST(PacketLog, ReceivedEntry) {
    // The entry prints local time, so the zone is fixed to make the first line the same on every
    // machine.
    platform::testing::ScopedTimeZone utc("UTC");
    // The transaction ID is printed in decimal, 287454020 being 0x11223344, and the flags in hex.
    // The `true` leads to the closing line "A client of ..."; with false it begins "Not a".
    EXPECT_EQ(ReceivedPacketEntry(CameraDiscover(), true, kNow),
              "Tue Nov 14 22:13:20 2023\n"
              " --- op(1) : BOOTP/DHCP Request\n"
              "Packet Header IP Address : 198.51.100.9\n"
              "Transaction ID : 287454020\n"
              "Client BOOT after seconds : 0\n"
              "broadcast flag : 8000\n"
              "Client Old IP address : 0.0.0.0\n"
              "Client New IP address : 0.0.0.0\n"
              "Server IP address : 0.0.0.0\n"
              "Relay agent IP address : 0.0.0.0\n"
              "Client Hardware(MAC) address : 00-80-45-00-00-01\n"
              "Optioal server host name : cam.era\n"
              "Boot file name : \n"
              "including `Magic cookie'!!!\n"
              "optional vendor-specific area(HEX) : \n"
              "\t: 63 82 53 63 ---> Magic cookie\n"
              "\t: 35 01 01 ---> DHCP_MSG_TYPE(DHCP_DISCOVER)\n"
              "\t: 2B 08 55 56 56 50 55 6C 5A 46 ---> DHCP_VENDER_SPEC\n"
              "\t: FF ---> DHCP_END_OPT\n"
              "\t:" +
                  [] {
                      std::string zeros;
                      // The area has 256 bytes, of which 18 are used: cookie 4, message type 3,
                      // tag 10, end 1. The remaining 238 zeros are gathered on a single pad line.
                      for (int i = 0; i < 256 - 18; ++i) zeros += " 00";
                      return zeros;
                  }() +
                  " ---> DHCP_PAD_OPT\n"
                  "\t: A client of RA-Zudere.\n\n");
}

TEST(PacketLog, OptionDumpNamesAndBounds) {
    std::vector<uint8_t> area(256, 0);
    // Option 43 stands after the end option on purpose: its line is expected all the same, so the
    // dump goes on past the end option.
    const auto opts = Cat({{99, 130, 83, 99}, Opt(128, {1}), Opt(240, {0}), Opt(200, {7}), Opt(53, {9}), kEnd,
                           Opt(43, Text("ab"))});
    std::copy(opts.begin(), opts.end(), area.begin());
    // The `true` marks the area as a reply's, which hides the data of option 43 and leaves its
    // code and length readable.
    const std::string dump = OptionDump(area, true);
    EXPECT_NE(dump.find("\t: 80 01 01 ---> DHCP_AUTH_CHK\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t: F0 01 00 ---> DHCP_AUTH_CHK_V2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t: C8 01 07 ---> unknown code\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t: 35 01 09 ---> DHCP_MSG_TYPE(undefined type)\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t: 2B 02 ** ** ---> DHCP_VENDER_SPEC\n"), std::string::npos) << "masked in replies";
    // A length past the area shows what there is and ends the dump.
    std::vector<uint8_t> cut(256, 0x11);
    cut[4] = 3;
    cut[5] = 255;
    EXPECT_EQ(OptionDump(cut, false).size(), std::string("\t: 03 FF").size() + 250 * 3 + 22);
}

TEST(PacketLog, ReplyEntryMasksThePasswordAndTheCredentialText) {
    platform::testing::ScopedTimeZone utc("UTC");
    ReplyFields f;
    f.message_type = kDhcpOffer;
    f.new_address = Ip(198, 51, 100, 50);
    f.server_address = Ip(198, 51, 100, 1);
    f.credential_text = MakeCredentialText("admin", "s3cret");
    const auto reply = BuildReply(CameraDiscover(), f);
    ASSERT_TRUE(reply);
    // The password is not among the arguments, and the eight stars say nothing about its length,
    // "s3cret" having six characters. The `false` says that sending failed and picks the last line
    // of the entry.
    const std::string entry = ReplyPacketEntry(*reply, "198.51.100.50", "admin", false, kNow);
    EXPECT_EQ(entry.substr(0, entry.find("Transaction")),
              "Tue Nov 14 22:13:20 2023\n"
              " --- op(2) : BOOTP/DHCP Reply\n"
              "Setting New IP address of RA-Zudere : 198.51.100.50\n"
              "Inputed user name for RA-Zudere : admin\n"
              "Inputed password for RA-Zudere : ********\n");
    EXPECT_EQ(entry.find("s3cret"), std::string::npos);
    // These are the first four bytes of the tag as the received entry shows them, and the
    // credential text starts with the same ones. Their absence shows that masking begins at the
    // first byte.
    EXPECT_EQ(entry.find("55 56 56 50"), std::string::npos) << "no credential byte in clear";
    EXPECT_NE(entry.find("Client own setted IP address : 0.0.0.0\nClient New IP address : 198.51.100.50\n"
                         "Server IP address : 198.51.100.1\n"),
              std::string::npos);
    EXPECT_TRUE(entry.ends_with("Sorry...Setting New IP FAILED...\n\n"));
    EXPECT_TRUE(ReplyPacketEntry(*reply, "", "", true, kNow).ends_with("Congratulations on Sending New IP SUCCEED!!!\n\n"));
}

TEST(PacketLog, FileIsPrivateTruncatedPerRunAndCapped) {
    platform::testing::TempDir dir;
    // Moves the default log path into the temporary folder, so the test does not touch the user's
    // own log.
    platform::testing::ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    const auto path = DefaultPacketLogPath();
    EXPECT_EQ(path, dir.path() / "halvi" / "NetPrimer.LOG");
    std::filesystem::create_directories(path.parent_path());
    // Leaves an old log with other content, and the mode is then opened up to 0644. The log has to
    // replace the content and also tighten the mode of a file that already exists.
    std::ofstream(path) << "an earlier run\n";
    ::chmod(path.c_str(), 0644);
    FakeClock clock(kNow);
    const Datagram d = CameraDiscover();
    const size_t one = ReceivedPacketEntry(d, true, kNow).size();
    {
        // There is room for two entries and ten bytes more. The third is dropped whole and not
        // cut, which is why the size is exactly 2 * one. The inner scope ends the log before the
        // file is measured.
        PacketLog log(path, clock, 2 * one + 10);
        log.LogReceivedPacket(d, true);
        log.LogReceivedPacket(d, true);
        log.LogReceivedPacket(d, true);  // would pass the cap
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(uint64_t(st.st_size), 2 * one) << "truncated at the run's first entry, stopped at the cap";
    // A second log object on the same path stands for the next run. Its first entry empties the
    // file, so one entry remains instead of three.
    PacketLog next_run(path, clock);
    next_run.LogReceivedPacket(d, false);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The entry was made with false, so "Not a" replaces "A" and it is four characters longer than
    // `one`.
    EXPECT_EQ(uint64_t(st.st_size), one + std::string("Not a").size() - std::string("A").size());

    // Made where there was no folder: the folder is the user's alone too.
    const auto fresh = dir.path() / "new" / "NetPrimer.LOG";
    PacketLog(fresh, clock).LogReceivedPacket(d, true);
    ASSERT_EQ(::stat(fresh.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace netprimer
