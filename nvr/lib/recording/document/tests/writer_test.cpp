// The writer: byte-exact golden output, well-formed XML for xmllint, the
// fixed line formats, escaping, and the output callbacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "nvr/lib/recording/document/tests/fixtures.h"
#include "nvr/lib/recording/document/tests/reference_layout.h"
#include "nvr/lib/recording/document/tests/test_support.h"
#include "platform/testing/scoped_time_zone.h"

namespace {

using namespace nvrdoc_test;

// GoogleTest builds a fresh fixture object for each test, so the zone is set before the test body
// starts and held until it ends. The expected date texts below are all written for UTC.
class WriterTest : public ::testing::Test {
  private:
    // The generation comment shows local time: pin the zone.
    platform::testing::ScopedTimeZone utc_{"UTC"};
};

// Collects the writer's output through the memory callback, copies it into a string and frees the
// buffer, so callers own nothing but the string. A negative return is reported with EXPECT, so the
// caller still goes on and compares what was written.
std::string write_camsvr(const NvrCameraServer& s, uint32_t flags) {
    NvrMemoryBuffer buf;
    EXPECT_GE(nvrxml_write_camsvr(&s, nvrxml_write_to_memory, &buf, flags), 0);
    // The data pointer can be null when nothing was written, and std::string must not be built
    // from a null pointer even with length 0.
    std::string out(buf.data ? buf.data : "", buf.used);
    nvrxml_memory_free(&buf);
    return out;
}

std::string write_general(const NvrGeneral& g, uint32_t flags) {
    NvrMemoryBuffer buf;
    EXPECT_GE(nvrxml_write_general(&g, nvrxml_write_to_memory, &buf, flags), 0);
    std::string out(buf.data ? buf.data : "", buf.used);
    nvrxml_memory_free(&buf);
    return out;
}

// Plain substring search. Absence checks pass an opened tag such as "<HOST", without the closing
// bracket, so that the element is found whatever attributes it carries.
bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// The golden file is the fixture laid out by the line formats alone (reference_layout.h),
// never by the writer; NVRDOC_UPDATE_GOLDEN=1 rewrites it from that rendering.
TEST_F(WriterTest, GoldenFileFollowsTheLineFormats) {
    NvrDocumentPtr doc = make_fixture_document();
    // These flags must stay the same as those in FixtureMatchesGoldenFile, since both tests
    // compare against one golden file. The date is passed as finished text, so no clock is
    // involved in this rendering.
    const std::string expected = reference::file_document(
        *doc, NVR_WRITE_BOM | NVR_WRITE_STATE | NVR_WRITE_ENCODE_PASSWORDS, "Sat Aug 09 12:26:55 2008");
    const std::string golden_path = std::string(NVR_DOCUMENT_TESTDATA) + "/fixture_golden.xml";
    // The file is rewritten before it is read, so an update run compares the rendering with its
    // own copy. Only a run without the variable shows whether the stored file still fits the line
    // formats.
    if (std::getenv("NVRDOC_UPDATE_GOLDEN")) write_bytes(golden_path, expected);
    const std::string golden = read_bytes(golden_path);
    ASSERT_FALSE(golden.empty()) << "missing " << golden_path;
    EXPECT_TRUE(same_text(golden, expected));
}

TEST_F(WriterTest, FixtureMatchesGoldenFile) {
    NvrDocumentPtr doc = make_fixture_document();
    // The other golden test ties the file to the reference layout and this one ties the writer to
    // the file. If only this one fails, the writer has moved away from the line formats; if both
    // fail, look at the fixture or the golden file first.
    const std::string out =
        write_to_string(*doc, NVR_WRITE_BOM | NVR_WRITE_STATE | NVR_WRITE_ENCODE_PASSWORDS);
    const std::string golden = read_bytes(std::string(NVR_DOCUMENT_TESTDATA) + "/fixture_golden.xml");
    ASSERT_FALSE(golden.empty());
    EXPECT_TRUE(same_text(out, golden));
}

TEST_F(WriterTest, XmllintAcceptsEveryWrittenForm) {
    NVR_REQUIRE_TOOL("xmllint");
    TempDir dir;
    NvrDocumentPtr doc = make_fixture_document();
    // Characters that XML forbids, in names and a password, must not make
    // the file ill-formed.
    set(doc->cameras[1].name_en, std::u16string(u"bad\x01\x1F") + char16_t(0xD800) + u"x\uFFFE");
    set(doc->camsvrs[1].credentials.password, u"\x02pw");
    const uint32_t flag_sets[] = {0, NVR_WRITE_BOM, NVR_WRITE_STATE | NVR_WRITE_ENCODE_PASSWORDS,
                                  NVR_WRITE_HIDE_PASSWORDS | NVR_WRITE_ENCODE_PASSWORDS | NVR_WRITE_BOM};
    int i = 0;
    for (uint32_t flags : flag_sets) {
        const std::string path = dir.file("doc" + std::to_string(i++) + ".xml");
        write_bytes(path, write_to_string(*doc, flags));
        // Starts as a failure, so a run that never sets the status can't pass as success.
        int status = -1;
        // With --noout xmllint prints no document, only its complaints; 2>&1 brings those from
        // stderr into the message shown on failure.
        const std::string msg = run("xmllint --noout " + path + " 2>&1", &status);
        EXPECT_EQ(status, 0) << "flags " << flags << ": " << msg;
    }
    // Each element writer on its own, with prologue and closing tag.
    const uint32_t whole = NVR_WRITE_PROLOGUE | NVR_WRITE_FOOTER;
    // The prologue opens the DAZ root element and the footer closes it. The two flags have to go
    // together here: one alone would leave a tag without its partner, and xmllint would reject the
    // text.
    NvrMemoryBuffer g, s, c;
    ASSERT_GT(nvrxml_write_general(&doc->general, nvrxml_write_to_memory, &g, whole), 0);
    ASSERT_GT(nvrxml_write_camsvr(&doc->camsvrs[0], nvrxml_write_to_memory, &s, whole | NVR_WRITE_BOM), 0);
    ASSERT_GT(nvrxml_write_camera(&doc->cameras[0], nvrxml_write_to_memory, &c, whole | NVR_WRITE_STATE), 0);
    for (NvrMemoryBuffer* b : {&g, &s, &c}) {
        const std::string path = dir.file("element.xml");
        write_bytes(path, std::string(b->data, b->used));
        int status = -1;
        const std::string msg = run("xmllint --noout " + path + " 2>&1", &status);
        EXPECT_EQ(status, 0) << msg;
        nvrxml_memory_free(b);
    }
}

TEST_F(WriterTest, IndependentXmlReaderSeesTheWrittenValues) {
    // Python's own XML parser as a second reader of escaped texts.
    NVR_REQUIRE_TOOL("python3");
    TempDir dir;
    NvrDocumentPtr doc = make_fixture_document();
    const std::string path = dir.file("doc.xml");
    // Passwords are neither encoded nor hidden here, so the script can print the USER text in the
    // clear. The byte order mark is included to show that a foreign parser accepts it.
    write_bytes(path, write_to_string(*doc, NVR_WRITE_BOM));
    const std::string script = dir.file("read.py");
    // In ElementTree find returns the first match in document order and findall counts from 0, so
    // DAY [1] is the second day of the first camera. A new print needs its line at the same place
    // in the expected text.
    write_bytes(script,
                "import sys, xml.etree.ElementTree as ET\n"
                "r = ET.parse(sys.argv[1]).getroot()\n"
                "print(r.get('type'))\n"
                "print(r.find('GENERAL/NAME').text)\n"
                "print(r.find('GENERAL/EMAIL/SMTP/USER').text)\n"
                "print(r.find('CAMSVR/NAME').text)\n"
                "print(r.findall('CAMERA')[0].find('NAME').text)\n"
                "print(r.findall('CAMERA')[0].findall('DAY')[1].get('name'))\n"
                "print(r.find('GENERAL/DRIVE').get('path'))\n");
    int status = -1;
    const std::string out = run("python3 " + script + " " + path, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "file\n"
              "Depot \"North\" & <East>\n"
              "mailer:s3cret&<x>\n"
              "Server <A>\n"
              "Front & back\n"
              "Special & <day>\n"
              "C:\\\n");
}

TEST_F(WriterTest, PrologueLines) {
    NvrMemoryBuffer buf;
    ASSERT_GT(nvrxml_write_header_at(nvrxml_write_to_memory, NVR_DOC_CAMSVR, NVR_ACTION_MOVEIN, &buf,
                                     NVR_WRITE_BOM, kFixedClock),
              0);
    // The generation comment ends in a bare \n while its neighbours end in \r\n. The comparison is
    // byte for byte, so evening out the line ends would fail it.
    EXPECT_EQ(std::string(buf.data, buf.used),
              "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n"
              "<?xml-stylesheet type=\"text/xsl\" href=\"nvr.xsl\"?>\r\n"
              "<!-- xml generated Sat Aug 09 12:26:55 2008 -->\n"
              "<DAZ type=\"camsvr\" action=\"movein\">\r\n");
    nvrxml_memory_free(&buf);
    // The value is exactly 13943 days of 86400 seconds after the epoch, hence midnight in UTC. C's
    // ctime would pad the day with a space instead of a zero.
    EXPECT_EQ(nvrxml_date_text(1204675200), "Wed Mar 05 00:00:00 2008");  // day zero-padded
}

TEST_F(WriterTest, CamsvrHostsAndBareType) {
    NvrDocumentPtr doc = make_fixture_document();
    const std::string s0 = write_camsvr(doc->camsvrs[0], 0);
    // A server being renamed has two HOST lines, the old address first. The positions are kept so
    // that the order can be checked as well as the presence.
    const size_t old_host = s0.find("<HOST rename=\"old\">192.168.0.20:80</HOST>\r\n");
    const size_t new_host = s0.find("<HOST rename=\"new\">192.168.0.30:8080</HOST>\r\n");
    ASSERT_NE(old_host, std::string::npos);
    ASSERT_NE(new_host, std::string::npos);
    EXPECT_LT(old_host, new_host);
    EXPECT_TRUE(contains(s0, "<CAMSVR type=\"kx-r5FSi\">\r\n"));
    EXPECT_TRUE(contains(s0, "<SENSOR id=\"1\" invert=\"1\">\r\n"));
    // Positions are held as whole hundredths, so -29 is written as -0.29. The minus sign is the
    // delicate part: -29 / 100 is 0 in integer arithmetic, which has no sign to print.
    EXPECT_TRUE(contains(s0, "<PTZ>123.45/-0.29/1.00</PTZ>\r\n"));

    // A zeroed server has no type, host or live settings: the tag then carries no type attribute
    // and the elements are left out, not written empty.
    NvrCameraServer bare{};
    const std::string s = write_camsvr(bare, 0);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(s.rfind("<CAMSVR>\r\n", 0), 0u);
    EXPECT_FALSE(contains(s, "<HOST"));
    EXPECT_FALSE(contains(s, "<LIVE"));
}

TEST_F(WriterTest, PasswordForms) {
    // In the encoded case each character becomes two hex digits, here 0x7f minus its code: a
    // (0x61) gives 1e, B (0x42) gives 3d, ~ (0x7e) gives 01. Hiding wins over encoding for the
    // text, which is *** in both hidden cases, while the encoded attribute still follows the flag.
    // For the non-ASCII password the attribute drops to 0 despite the flag, so that a reader
    // doesn't decode plain text.
    struct Case {
        uint32_t flags;
        std::u16string password;
        std::string line;
    } cases[] = {
        {0, u"pw&1", "<USER hidden=\"0\" encoded=\"0\">u:pw&amp;1</USER>\r\n"},
        {NVR_WRITE_ENCODE_PASSWORDS, u"aB~", "<USER hidden=\"0\" encoded=\"1\">u:1e3d01</USER>\r\n"},
        {NVR_WRITE_HIDE_PASSWORDS, u"abc", "<USER hidden=\"1\" encoded=\"0\">u:***</USER>\r\n"},
        {NVR_WRITE_HIDE_PASSWORDS | NVR_WRITE_ENCODE_PASSWORDS, u"abc",
         "<USER hidden=\"1\" encoded=\"1\">u:***</USER>\r\n"},
        // The 7-bit encoding would change a non-ASCII password: written as it is.
        {NVR_WRITE_ENCODE_PASSWORDS, u"pä", "<USER hidden=\"0\" encoded=\"0\">u:p\xC3\xA4</USER>\r\n"},
    };
    for (const Case& c : cases) {
        NvrCameraServer s{};
        set(s.credentials.user, u"u");
        set(s.credentials.password, c.password);
        EXPECT_TRUE(contains(write_camsvr(s, c.flags), c.line)) << c.line;
    }
}

TEST_F(WriterTest, GeneralNumberFormatsAndOmissions) {
    NvrDocumentPtr doc = make_fixture_document();
    NvrGeneral& g = doc->general;
    // Zero stands for "not set" in the next id and in a priority, and the element is then left
    // out. The other priorities must still appear, which the MOTN line checks.
    g.next_id = 0;
    g.low_disk_percent = 10;
    g.priorities[NVR_EVENT_OPER] = 0;
    const std::string out = write_general(g, 0);
    EXPECT_FALSE(contains(out, "<NEXTID>"));
    EXPECT_FALSE(contains(out, "event=\"OPER\""));
    EXPECT_TRUE(contains(out, "<PRIORITY event=\"MOTN\">4</PRIORITY>\r\n"));
    EXPECT_TRUE(contains(out, "<LOWDISKNOTIFY>10%</LOWDISKNOTIFY>\r\n"));
    EXPECT_TRUE(contains(out, "<SIZE>33554432B</SIZE>\r\n"));
    EXPECT_TRUE(contains(out, "<TIME>21600s</TIME>\r\n"));
    EXPECT_TRUE(contains(out, "<TOTALUSEBAND>12.375</TOTALUSEBAND>\r\n"));
    EXPECT_TRUE(
        contains(out, "<NAME language=\"English\">Depot &quot;North&quot; &amp; &lt;East&gt;</NAME>"));
    // The last field is 40 hex digits without separators, so it can be split only by position and
    // each part must keep its leading zeros. Its end, 0abc, is a value of 0x0abc padded to four
    // digits.
    EXPECT_TRUE(contains(out,
                         "<CAM2>192.168.0.21/c0a8001400000002/2/0000000048a29c0f000100000000"
                         "48a29c100abc</CAM2>\r\n"));
}

TEST_F(WriterTest, ScheduleForms) {
    NvrCamera cam{};
    cam.id = 0xabc;
    NvrSchedule* s = make_schedule(830, 1700, 0, 0);
    s->motion.rate = 0;  // enabled, but without a rate: no MOTION block at all
    NvrDate date{};
    // Counted as in struct tm: years from 1900 and months from 0, so 108, 2, 5 is written as
    // 2008-03-05.
    date.tm_year = 108;
    date.tm_mon = 2;
    date.tm_mday = 5;
    NvrDay day{};
    set(day.name, u"Holiday");
    day.camera_id = 0x999;  // the camera's id is written, not the day's
    // The day only points at its date and schedule. The date is a local, and the schedule is
    // released by hand once the output has been copied.
    day.dates = &date;
    day.schedules = s;
    NvrMemoryBuffer buf;
    ASSERT_GT(nvrxml_write_day(&cam, &day, 0, nvrxml_write_to_memory, &buf), 0);
    const std::string out(buf.data, buf.used);
    nvrxml_memory_free(&buf);
    std::free(s);
    // Matching from the start also pins the order: the day's tag, then its dates, then the
    // schedules. The start time 830 is padded to four digits, 0830.
    EXPECT_EQ(out.rfind("<DAY cameraid=\"abc\" name=\"Holiday\">\r\n<DATE>2008-03-05</DATE>\r\n"
                        "<SCHED start=\"0830\" end=\"1700\">\r\n",
                        0),
              0u);
    EXPECT_FALSE(contains(out, "<MOTION"));
    EXPECT_TRUE(contains(out, "<PRESET>5</PRESET>\r\n"));
    // The name Gate/East contains the separator itself, so the fields are 3, Gate/East, 5, 1 and
    // 7d30. Code that splits this line can't simply cut at each slash.
    EXPECT_TRUE(contains(out, "<ROUNDPRESETS id=\"1\">3/Gate/East/5/1/7d30</ROUNDPRESETS>\r\n"));
    // One literal spans both lines to show that nothing is written for output 2 and that output 3
    // keeps its own number.
    EXPECT_TRUE(contains(out, "<OUTPUT id=\"1\">on</OUTPUT>\r\n<OUTPUT id=\"3\">link</OUTPUT>\r\n"));
}

TEST_F(WriterTest, EscapeReplacesWhatXmlForbids) {
    const std::u16string pair = u"\U0001F600";
    // Tab, line feed and carriage return become numeric references because an XML parser turns
    // them into spaces in attributes, and a bare carriage return into a line feed in text. A
    // surrogate without its partner is replaced by U+FFFD, while the valid pair passes unchanged.
    // The "c\x01" literal is split because a following d would be read as another hex digit of the
    // escape.
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"a&b\"c<d>e", u"a&amp;b&quot;c&lt;d&gt;e"},
        {u"tab\there\nline\r", u"tab&#9;here&#10;line&#13;"},
        {u"nul\x00x" + std::u16string(), u"nul"},  // the literal stops at the NUL
        {std::u16string(u"c\x01"
                        u"d\x1F"),
         u"c\uFFFDd\uFFFD"},
        {std::u16string(1, char16_t(0xDC00)) + u"x" + char16_t(0xD800), u"\uFFFDx\uFFFD"},
        {u"\uFFFE\uFFFF", u"\uFFFD\uFFFD"},
        {pair, pair},
        {u"日本語", u"日本語"},
    };
    for (const Case& c : cases) EXPECT_EQ(nvrxml_escape(c.in), c.out);
}

// An output callback returns the count it took, or a negative value for failure. This one counts
// its calls through the context pointer and refuses the third.
int64_t fail_on_third(const void*, size_t count, void* calls) {
    return ++*static_cast<int*>(calls) >= 3 ? -7 : int64_t(count);
}

TEST_F(WriterTest, CallbackFailureStopsTheWriter) {
    NvrDocumentPtr doc = make_fixture_document();
    int calls = 0;
    // The callback's own code must come back unchanged, not as a general error, and a count of
    // exactly 3 shows that the writer made no further call after the failure.
    EXPECT_EQ(nvrxml_write_general(&doc->general, fail_on_third, &calls, NVR_WRITE_PROLOGUE), -7);
    EXPECT_EQ(calls, 3);
}

TEST_F(WriterTest, MemoryBufferGrowsInSteps) {
    NvrMemoryBuffer buf;
    const std::string bytes(1024, 'x');
    EXPECT_EQ(nvrxml_write_to_memory(bytes.data(), 1, &buf), 1);
    EXPECT_EQ(buf.capacity, 512u);
    // 1 + 511 bytes fill the 512 exactly, and the buffer must not grow until one more byte
    // arrives. A full buffer thus has no room for a terminating NUL, so readers must go by the
    // used count and not treat the data as a C string.
    EXPECT_EQ(nvrxml_write_to_memory(bytes.data(), 511, &buf), 511);
    EXPECT_EQ(buf.capacity, 512u);
    EXPECT_EQ(nvrxml_write_to_memory(bytes.data(), 1, &buf), 1);
    EXPECT_EQ(buf.capacity, 1024u);
    EXPECT_EQ(buf.used, 513u);
    nvrxml_memory_free(&buf);
    // The pointer is cleared as well as freed, so the buffer doesn't keep a dangling address.
    EXPECT_EQ(buf.data, nullptr);
}

TEST_F(WriterTest, ReplaceFileWritesWholeWithPrivateMode) {
    TempDir dir;
    const std::string path = dir.file("re.cfg");
    write_bytes(path, "old");
    ASSERT_EQ(nvrxml_replace_file(path.c_str(), "new contents"), 0);
    EXPECT_EQ(read_bytes(path), "new contents");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. The old file was made by an ordinary stream with default
    // permissions, so the expected 0600 has to come from the replacement.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the target remains: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A failed replacement keeps the old file and leaves nothing behind.
    std::filesystem::create_directory(dir.path() / "sub");
    const std::string blocked = (dir.path() / "sub").string();
    EXPECT_NE(nvrxml_replace_file(blocked.c_str(), "x"), 0);  // a folder cannot be replaced by a file
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    // The two entries are re.cfg and sub; a leftover temporary file would be a third.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    // A missing parent folder is an error; the call isn't expected to create it.
    EXPECT_NE(nvrxml_replace_file(dir.file("missing/x.cfg").c_str(), "x"), 0);
}

TEST_F(WriterTest, FileCallbackWritesThroughDescriptor) {
    TempDir dir;
    const std::string path = dir.file("out.xml");
    // The file callback takes a pointer to the descriptor as its context, not the descriptor
    // itself. Opening and closing stay with the caller.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_GT(nvrxml_write_footer(nvrxml_write_to_file, &fd, 0), 0);
    ::close(fd);
    EXPECT_EQ(read_bytes(path), "</DAZ>\r\n");
    int bad = -1;
    // Writing to descriptor -1 fails in the system call, and the failure must reach the caller as
    // a negative result.
    EXPECT_LT(nvrxml_write_footer(nvrxml_write_to_file, &bad, 0), 0);
}

}  // namespace
