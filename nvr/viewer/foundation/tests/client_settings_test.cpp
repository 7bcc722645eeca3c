// The viewer's settings file: defaults and precedence, the read corrections,
// the server list, a new file against a golden file written from the key
// table, a Windows-written file read as Windows reads it and rewritten with
// nothing else changed, and values shared with worker threads.
#include "nvr/viewer/foundation/nvr_client_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::read_text;

// Runs the settings object through whole lifetimes on files in a temporary folder: write an INI,
// construct the object, check what it read, destroy it and check what it wrote. The destructor
// does the final save, so tests reset the pointer before they look at the finished file. Values
// come from the INI, then from the first defaults file that exists, then from the built-ins, and
// are corrected on the way in. Later tests cover the server list, the preservation of foreign
// lines, the default location and access from two threads.
const fs::path kData = NVR_FOUNDATION_TEST_DATA;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps the \r\n line ends exactly as given. The temporary stream closes at the
    // end of the statement, so the file is complete before anything reads it.
    std::ofstream(p, std::ios::binary) << text;
}

// Splits at \n only, so each line of a Windows file keeps its \r. Even a blank line is then not an
// empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class ClientSettings : public platform::testing::TempDirTest {
  protected:
    fs::path ini() const { return tmp_.path() / "viewer" / "data" / "operatorconsole.ini"; }
    fs::path dft() const { return tmp_.path() / "operatorconsole.ini.dft"; }
    // Offers two places for the defaults file, beside the INI first and then the temporary root.
    // The tests write only the second.
    std::unique_ptr<nvr_ClientSettings> open() {
        return std::make_unique<nvr_ClientSettings>(ini().string(),
                                                    std::vector<std::string>{ini().string() + ".dft", dft().string()});
    }
};

TEST_F(ClientSettings, WithoutFilesDefaultsAndAtExitTheGoldenFile) {
    auto s = open();
    EXPECT_EQ(GetClientSettings(), s.get());
    EXPECT_EQ(s->Hostname.Get(), u"localhost");
    EXPECT_EQ(s->Port.Get(), u"80");
    EXPECT_EQ(s->MaxRate.load(), 5.0);
    for (const nvr_EventNotifySetting& e : s->EventNotify) EXPECT_EQ(e.NotifyDuration.load(), 10);
    EXPECT_TRUE(s->GetMasterStorageServerList().empty());
    EXPECT_EQ(s->Blc[NVR_BLC_SET_DEFAULT][3].max_gain.load(), 10000);
    EXPECT_EQ(s->Blc[NVR_BLC_SET_KX_300][1].ccpn.load(), 160);
    EXPECT_EQ(s->InternetAccessType.load(), 1);
    EXPECT_EQ(s->DefaultsPath(), "");
    // Reading alone creates nothing; the file appears when the object is destroyed.
    EXPECT_FALSE(fs::exists(ini()));
    s.reset();  // the application ends
    EXPECT_EQ(GetClientSettings(), nullptr);
    EXPECT_EQ(read_text(ini()), read_text(kData / "operatorconsole.golden.ini"));
    // The save also had to create the folder, and gives access to its owner alone.
    EXPECT_EQ(fs::status(ini().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ClientSettings, DefaultsFileBelowTheIniAndAboveTheBuiltIns) {
    write(dft(), "[Viewer Framerate]\r\nMaxRate=8\r\nAutoAdjustment=0\r\n[Storage Server]\r\nMasterStorageServerList0=A:a:80\r\n"
                 "Hostname=from-dft\r\n[Camera Server]\r\nPollCameraInterval=\r\n");
    write(ini(), "[Storage Server]\r\nHostname=from-ini\r\n[Viewer Framerate]\r\nAutoAdjustment=1\r\n");
    const std::string dft_before = read_text(dft());
    auto s = open();
    EXPECT_EQ(s->DefaultsPath(), dft().string());  // the first candidate is missing
    // Only the defaults file has this key, so its 8 wins over the built-in 5.
    EXPECT_EQ(s->MaxRate.load(), 8.0);
    // Both files have this key, and the INI's 1 beats the 0 below it.
    EXPECT_EQ(s->AutoAdjustment.load(), 1);
    EXPECT_EQ(s->Hostname.Get(), u"from-ini");
    EXPECT_EQ(s->PollCameraInterval.load(), 0);               // present and empty counts as present
    EXPECT_TRUE(s->GetMasterStorageServerList().empty());  // the list is counted in the INI only
    s.reset();
    const std::string after = read_text(ini());
    // The save writes values taken from the defaults file into the INI too, with six decimals.
    EXPECT_NE(after.find("\r\nMaxRate=8.000000\r\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("MasterStorageServerList"), std::string::npos) << after;
    EXPECT_EQ(read_text(dft()), dft_before);
}

TEST_F(ClientSettings, ReadCorrections) {
    struct Case {
        const char* mpeg4;  // the [MPEG-4] lines
        int32_t threshold, max_receive, blank, delay;
    };
    // The threshold must lie in 0 to 100, and anything outside becomes 100, as 250 and -1 do. A
    // negative receive number becomes 20, while 0 stays. The other two keep negative values as
    // they are. Text without a leading number reads as 0, which passes the range checks.
    const Case cases[] = {
        {"ThresholdOfCPUUsage=250\r\nMaxReceiveNumber=-5\r\nStandardBufferBlank=5\r\nMaxDelayTimeOfDecoding=-1\r\n", 100,
         20, 5, -1},
        {"ThresholdOfCPUUsage=-1\r\nMaxReceiveNumber=0\r\nStandardBufferBlank=-2\r\nMaxDelayTimeOfDecoding=-3\r\n", 100,
         0, -2, -3},
        {"ThresholdOfCPUUsage=0\r\nMaxReceiveNumber=7\r\nStandardBufferBlank=-1\r\nMaxDelayTimeOfDecoding=0\r\n", 0, 7,
         -1, 0},
        {"ThresholdOfCPUUsage=100\r\nMaxReceiveNumber=x\r\nStandardBufferBlank=abc\r\n", 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        write(ini(), std::string("[MPEG-4]\r\n") + c.mpeg4);
        auto s = open();
        EXPECT_EQ(s->ThresholdOfCPUUsage.load(), c.threshold) << c.mpeg4;
        EXPECT_EQ(s->MaxReceiveNumber.load(), c.max_receive) << c.mpeg4;
        EXPECT_EQ(s->StandardBufferBlank.load(), c.blank) << c.mpeg4;
        EXPECT_EQ(s->MaxDelayTimeOfDecoding.load(), c.delay) << c.mpeg4;
        s.reset();
        const std::string after = read_text(ini());
        // The corrected number replaces the one in the file, so 250 is saved as 100.
        EXPECT_NE(after.find("ThresholdOfCPUUsage=" + std::to_string(c.threshold) + "\r\n"), std::string::npos);
        fs::remove(ini());
    }
}

// The KX-R3 family's backlight set is read under the family's name [BLC_KX-R3] key by key ahead of
// the file's own [BLC_KX-300], the settings file ahead of the defaults file, and written back under
// [BLC_KX-300] only.
TEST_F(ClientSettings, TheKxR3BacklightSetIsReadUnderBothNames) {
    write(dft(), "[BLC_KX-R3]\r\nMed_g1=4001\r\nHigh_g1=4002\r\n[BLC_KX-300]\r\nLow_g1=4003\r\n");
    write(ini(), "[BLC_KX-300]\r\nMed_g1=3001\r\nHigh_g0=3002\r\n[BLC_KX-R3]\r\nHigh_g0=9002\r\nExtreme_ccpn=9003\r\n");
    auto s = open();
    // Indexes 0 to 3 are the Low, Med, High and Extreme keys.
    const nvr_BlcParams* r3 = s->Blc[NVR_BLC_SET_KX_300];
    // The defaults file offers 4001 under the family's name, yet 3001 wins: which file a key is in
    // counts before which section.
    EXPECT_EQ(r3[1].g1.load(), 3001);      // the settings file before the defaults file
    EXPECT_EQ(r3[2].g0.load(), 9002);      // [BLC_KX-R3] before [BLC_KX-300] in one file
    EXPECT_EQ(r3[3].ccpn.load(), 9003);    // under the family's name only
    EXPECT_EQ(r3[2].g1.load(), 4002);      // the defaults file's [BLC_KX-R3]
    EXPECT_EQ(r3[0].g1.load(), 4003);      // the defaults file's [BLC_KX-300]
    EXPECT_EQ(s->Blc[NVR_BLC_SET_DEFAULT][2].g0.load(), 1000);  // no other set reads it
    EXPECT_EQ(s->Blc[NVR_BLC_SET_KX_2008][2].g0.load(), 1000);
    s.reset();
    const std::string after = read_text(ini());
    const size_t set = after.find("[BLC_KX-300]");
    ASSERT_NE(set, std::string::npos);
    // Cuts out this one section, up to the next header or the end of the text, so that the same
    // keys under [BLC_KX-R3] cannot satisfy the checks below.
    const std::string section = after.substr(set, after.find("\r\n[", set + 1) - set);
    // The value that won on reading replaces the 3002 this section held.
    EXPECT_NE(section.find("\r\nHigh_g0=9002\r\n"), std::string::npos) << section;
    EXPECT_NE(section.find("\r\nExtreme_ccpn=9003\r\n"), std::string::npos) << section;
}

TEST_F(ClientSettings, TextsCappedNumbersParsedValuesToSaveAtExit) {
    const std::string long_name(600, 'h');
    write(ini(), "[Storage Server]\r\nHostname=" + long_name + "\r\nPort=\xe6\x97\xa5\r\n[Http Proxy]\r\nUseIEProxy=1\r\n"
                 "[Layout]\r\nConfirmSaved=0\r\n[Motion Parameter]\r\nAreaRatio= 0.25xyz\r\nDuration=junk\r\n"
                 "[BLC_KX-2008]\r\nLow_ccpn=65537\r\n");
    auto s = open();
    // 600 characters are cut to 511, and the cut text is what the save writes back.
    EXPECT_EQ(s->Hostname.Get(), std::u16string(511, u'h'));
    // The three bytes are the UTF-8 form of one character.
    EXPECT_EQ(s->Port.Get(), u"\u65e5");
    EXPECT_EQ(s->UseIEProxy.load(), 0);  // never read
    EXPECT_EQ(s->ConfirmSaved.load(), 0);
    EXPECT_EQ(s->ConfirmSavedToSave.load(), 0);
    // The leading blank is skipped and parsing stops at the first character that is not part of
    // the number.
    EXPECT_FLOAT_EQ(s->AreaRatio.load(), 0.25f);
    EXPECT_EQ(s->Duration.load(), 0.0f);
    // 65537 - 65536 = 1.
    EXPECT_EQ(s->Blc[NVR_BLC_SET_KX_2008][0].ccpn.load(), 1);  // held in 16 bits

    // A page changes the values to save: they reach the file at exit only.
    s->UseIEProxyToSave = 1;
    s->ConfirmSavedToSave = 1;
    // An ordinary write stores the values in use, not the ones to save, so the file's UseIEProxy=1
    // turns into 0 here.
    ASSERT_TRUE(s->Write(false));
    std::string text = read_text(ini());
    EXPECT_NE(text.find("\r\nUseIEProxy=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nConfirmSaved=0\r\n"), std::string::npos);
    EXPECT_EQ(s->ConfirmSaved.load(), 0);
    s.reset();
    text = read_text(ini());
    EXPECT_NE(text.find("\r\nUseIEProxy=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nConfirmSaved=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nHostname=" + std::string(511, 'h') + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nAreaRatio= 0.250000\r\n"), std::string::npos);  // its blank kept
}

TEST_F(ClientSettings, ServerListHoldsExactlyTheCountedKeys) {
    struct Case {
        const char* name;
        std::string file;                       // the [Storage Server] keys
        std::vector<std::u16string> read;       // the list after reading
        std::vector<std::u16string> set;        // what the run leaves in memory
        std::vector<std::u16string> next_read;  // the list at the next start
    };
    // Keys are read from 0 upwards until one is missing, so in the first case key 2 is not
    // reached. Writing stops at the first empty entry in the same way, which is why C is lost in
    // the second case.
    const Case cases[] = {
        {"a gap ends the list",
         "MasterStorageServerList0=A:a:80\r\nMasterStorageServerList2=C:c:80\r\n",
         {u"A:a:80"},
         {u"A:a:80"},
         {u"A:a:80"}},
        {"an entry made empty ends the list there",
         "MasterStorageServerList0=A:a:80\r\nMasterStorageServerList1=B:b:80\r\nMasterStorageServerList2=C:c:80\r\n",
         {u"A:a:80", u"B:b:80", u"C:c:80"},
         {u"A:a:80", u"", u"C:c:80"},
         {u"A:a:80"}},
        {"a shorter list leaves no stale keys",
         "MasterStorageServerList0=A:a:80\r\nMasterStorageServerList1=B:b:80\r\n",
         {u"A:a:80", u"B:b:80"},
         {u"N:n:8080"},
         {u"N:n:8080"}},
        {"an extra empty slot writes nothing", "", {}, {u"A:a:80", u""}, {u"A:a:80"}},
    };
    for (const Case& c : cases) {
        write(ini(), "[Storage Server]\r\n" + c.file);
        auto s = open();
        EXPECT_EQ(s->GetMasterStorageServerList(), c.read) << c.name;
        s->SetMasterStorageServerList(c.set);
        // The old object must save before the next one is made, or the new one would read the file
        // as it was before the run.
        s.reset();
        const std::string text = read_text(ini());
        s = open();
        EXPECT_EQ(s->GetMasterStorageServerList(), c.next_read) << c.name;
        size_t keys = 0;
        // Counts each key in the saved text. An equal count means keys beyond the end of the list
        // were removed, not merely passed over when reading.
        for (size_t at = text.find("MasterStorageServerList"); at != std::string::npos;
             at = text.find("MasterStorageServerList", at + 1))
            ++keys;
        EXPECT_EQ(keys, c.next_read.size()) << c.name << ":\n" << text;
        s.reset();
        fs::remove(ini());
    }
}

TEST_F(ClientSettings, AWindowsWrittenFileReadsAsWindowsReadsItAndKeepsItsLines) {
    const std::string original = read_text(kData / "windows-written.ini");
    write(ini(), original);
    auto s = open();
    EXPECT_EQ(s->Hostname.Get(), u"nvr-main");  // the first of the duplicates, any letter case
    EXPECT_EQ(s->Port.Get(), u"8080");
    EXPECT_EQ(s->MasterStorageServerLocal.Get(), u"Main:nvr-main:8080");
    EXPECT_EQ(s->GetMasterStorageServerList(),
              (std::vector<std::u16string>{u"Branch:10.1.2.3:80", u"Backup:backup.example:8080"}));
    EXPECT_EQ(s->SelectStorageServer.load(), 0);
    EXPECT_EQ(s->MaxRate.load(), 12.5);
    EXPECT_EQ(s->ThresholdOfCPUUsage.load(), 100);
    EXPECT_EQ(s->MaxReceiveNumber.load(), 20);
    EXPECT_EQ(s->StandardBufferBlank.load(), -1);  // the stored numbers, unchanged
    EXPECT_EQ(s->MaxDelayTimeOfDecoding.load(), 3);
    EXPECT_EQ(s->EventNotify[2].NotifyOperator.load(), 1);
    EXPECT_EQ(s->EventNotify[2].NotifyDuration.load(), 30);
    EXPECT_EQ(s->EventNotify[1].NotifyDuration.load(), 10);
    EXPECT_EQ(s->UseIEProxy.load(), 0);
    ASSERT_TRUE(s->Write(false));
    const std::string rewritten = read_text(ini());

    // Take away the lines the write added: what stays is the original with
    // only the values the read corrected or reformatted changed.
    std::string expected = original;
    // The \r closes each pattern, so a longer value with the same beginning cannot match. A line
    // absent from the data file would make replace throw, since find then gives npos.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"MaxRate=12.5\r", "MaxRate=12.500000\r"},
             {"ThresholdOfCPUUsage=250\r", "ThresholdOfCPUUsage=100\r"},
             {"MaxReceiveNumber=-5\r", "MaxReceiveNumber=20\r"},
             {"UseIEProxy=1\r", "UseIEProxy=0\r"}})
        expected.replace(expected.find(from), from.size(), to);
    const std::vector<std::string> want = lines_of(expected);
    std::vector<std::string> kept;
    for (const std::string& line : lines_of(rewritten)) {
        // Walks both texts together: a line equal to the next wanted one is kept, and every other
        // line must be an addition. A lost, altered or reordered original line stops the matching
        // there, and the comparison after the loop fails.
        if (kept.size() < want.size() && line == want[kept.size()]) {
            kept.push_back(line);
            continue;
        }
        // An added line: a key line, or the header of a section the file lacked.
        EXPECT_TRUE(line.find('=') != std::string::npos || line.front() == '[') << line;
    }
    EXPECT_EQ(kept, want);
    // Only the first of the duplicates is live; the later one stays in the file as it was.
    EXPECT_NE(rewritten.find("hostname=ignored-duplicate\r\n"), std::string::npos);
    EXPECT_NE(rewritten.find("[Vendor Extras]\r\nColour=blue\r\n"), std::string::npos);
    // What the file holds now reads back as the object holds it.
    nvr_ClientSettings again(ini().string(), {});
    EXPECT_EQ(again.Hostname.Get(), u"nvr-main");
    EXPECT_EQ(again.MaxRate.load(), 12.5);
    EXPECT_EQ(again.EventNotify[4].NotifyDuration.load(), 10);
    EXPECT_EQ(again.PTSpeed[7].load(), 4000);
}

TEST_F(ClientSettings, TheDefaultObjectLivesInTheViewerDataFolder) {
    const fs::path root = tmp_.path() / "root";
    ::setenv("HALVI_VIEWER_ROOT", root.c_str(), 1);
    write(root / "operatorconsole.ini.dft", "[Still Frame]\r\nSuperimposeTime=1\r\n");
    {
        // The block ends the object's life while the variable is still set, and its destructor
        // writes the INI that is checked afterwards.
        nvr_ClientSettings s;
        EXPECT_EQ(s.IniPath(), (root / "operatorconsole.ini").string());
        EXPECT_EQ(s.DefaultsPath(), (root / "operatorconsole.ini.dft").string());
        EXPECT_EQ(s.SuperimposeTime.load(), 1);
    }
    ::unsetenv("HALVI_VIEWER_ROOT");
    EXPECT_NE(read_text(root / "operatorconsole.ini").find("[Still Frame]\r\nSuperimposeTime=1\r\n"),
              std::string::npos);
}

TEST_F(ClientSettings, WorkersReadWhileTheUiThreadChangesValues) {
    auto s = open();
    // The two texts differ in both letter and length, so a read that mixed an old and a new value
    // would equal neither.
    const std::u16string a(40, u'a'), b(300, u'b');
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done.load()) {
            const std::u16string h = s->Hostname.Get();
            // The built-in name is allowed because the worker may read before the first Set.
            EXPECT_TRUE(h == a || h == b || h == u"localhost");
            const double rate = s->MaxRate.load();
            EXPECT_TRUE(rate == 5.0 || rate == 7.5);
            (void)s->GetMasterStorageServerList();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        s->Hostname.Set(i % 2 ? a : b);
        s->MaxRate = i % 2 ? 7.5 : 5.0;
        s->SetMasterStorageServerList({i % 2 ? a : b});
        // Saves at rounds 0, 500, 1000 and 1500, so whole-file writes also overlap with the
        // worker's reads.
        if (i % 500 == 0) {
            EXPECT_TRUE(s->Write(false));
        }
    }
    // Must come before the join, as the worker loops until it sees the flag.
    done = true;
    worker.join();
}

TEST(BlcSet, ByCameraType) {
    EXPECT_EQ(BlcSetForCameraType(15), NVR_BLC_SET_KX_2008);
    EXPECT_EQ(BlcSetForCameraType(11), NVR_BLC_SET_KX_300);
    // Includes 12 and 16, right next to the two special types, so matching by range instead of by
    // exact value would show up.
    for (uint32_t type : {0u, 4u, 5u, 6u, 12u, 16u}) EXPECT_EQ(BlcSetForCameraType(type), NVR_BLC_SET_DEFAULT);
}

}  // namespace
