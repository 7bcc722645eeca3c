// The reader: grammar rules, clamps, lenient handling, encodings, the line
// reader and the number parsers.
#include <gtest/gtest.h>

#include <string>

#include "nvr/lib/recording/document/tests/fixtures.h"
#include "nvr/lib/recording/document/tests/test_support.h"

namespace {

using namespace nvrdoc_test;

// Feeds small XML texts to the reader and checks the fields that come out. Most tests put a body
// inside the root element made here, pass it to load_text and look at the resulting document,
// sometimes with a template that supplies what the text leaves out. Others drive the parser
// directly, in the order create, parse, finish, and read the results after finish. The last ones
// call the line reader, the number parsers and the trim function without a document. Each test
// builds its own documents, so they share no state and can run in any order.
std::string wrap(const std::string& body, const std::string& type = "file") {
    return "<?xml version=\"1.0\"?>\r\n<DAZ type=\"" + type + "\">\r\n" + body + "\r\n</DAZ>\r\n";
}

// Makes a string from a fixed field, so that EXPECT_EQ compares the characters and not two
// addresses.
std::u16string u16(const char16_t* s) {
    return s;
}

// Three declarations times three byte forms give nine loads. Some contradict each other, such as a
// declared UTF-16 over plain UTF-8 bytes, so the bytes have to decide and not the declaration.
TEST(Reader, DeclaredEncodingDoesNotLoseTheDocument) {
    // Files that name their encoding are normal; the reader must still read them.
    for (const char* decl :
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
          "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"}) {
        const std::string xml = std::string(decl) +
                                "\n<DAZ type=\"general\"><GENERAL><SSCVER>99</SSCVER>"
                                "<NAME>Depot</NAME></GENERAL></DAZ>\n";
        for (const std::string& bytes :
             {xml, to_utf16_bytes(xml, false, true), to_utf16_bytes(xml, true, true)}) {
            NvrParseError err;
            NvrDocumentPtr doc = load_text(bytes, nullptr, &err);
            ASSERT_TRUE(doc);
            EXPECT_EQ(err.code, 0) << decl << ": " << err.message;
            EXPECT_EQ(doc->type, uint32_t(NVR_DOC_GENERAL)) << decl;
            EXPECT_EQ(doc->general.sscver, 99) << decl;
            EXPECT_EQ(u16(doc->general.name_en), u"Depot") << decl;
        }
    }
}

TEST(Reader, EncodingsLoadIdentically) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<DAZ type=\"camera\"><CAMERA id=\"1f\">\n"
        "<NAME language=\"Japanese\">玄関\U0001F4F7</NAME><Q>20</Q></CAMERA></DAZ>\n";
    // Plain UTF-8 without a mark is the reference for the other forms. The camera character is
    // outside the 16-bit range, so it becomes a surrogate pair in UTF-16.
    NvrDocumentPtr base = load_text(xml);
    ASSERT_EQ(base->camera_count, 1u);
    EXPECT_EQ(u16(base->cameras[0].name_ja), u"玄関\U0001F4F7");
    // The last two forms have no byte-order mark, so the reader has to find the byte order from
    // the text itself.
    const std::string forms[] = {"\xEF\xBB\xBF" + xml, to_utf16_bytes(xml, false, true),
                                 to_utf16_bytes(xml, true, true), to_utf16_bytes(xml, false, false),
                                 to_utf16_bytes(xml, true, false)};
    for (const std::string& bytes : forms) {
        NvrDocumentPtr doc = load_text(bytes);
        // No list is filled in this text, so the documents can be compared without reversing
        // anything.
        EXPECT_TRUE(same_document(*base, *doc));
    }
}

TEST(Reader, LongLinesNeverCutACharacterOrASpace) {
    // The line reader takes 511 bytes at a time; a name that straddles the
    // cut must arrive whole, at every offset of a multi-byte character, and a
    // space at the cut must stay.
    std::u16string ja;
    for (int i = 0; i < 33; ++i) ja += u"\U0001F4F7録";  // 4- and 3-byte UTF-8, 99 units
    std::u16string en;
    for (int i = 0; i < 50; ++i) en += u"a ";
    en.resize(99);  // no space at the end: trailing white space of a line is trimmed
    // The name repeats a pattern of 4 + 3 bytes, so eight shifts of one byte bring the cut to each
    // position in it. With pad 0 the name starts at byte 446 and is 231 bytes long, so the cut at
    // 511 falls inside it.
    for (int pad = 0; pad < 8; ++pad) {
        const std::string line = "<DAZ type=\"general\"><GENERAL><PAD>" +
                                 std::string(size_t(380 + pad), 'x') + "</PAD><NAME language=\"Japanese\">" +
                                 platform::text::utf16_to_utf8(ja) + "</NAME><NAME>" +
                                 platform::text::utf16_to_utf8(en) + "</NAME></GENERAL></DAZ>\n";
        // The same line as UTF-16 has its cuts at other characters, so both forms are tried for
        // each pad.
        for (const std::string& bytes : {line, to_utf16_bytes(line, false, true)}) {
            NvrDocumentPtr doc = load_text(bytes);
            EXPECT_EQ(u16(doc->general.name_ja), ja) << pad;
            EXPECT_EQ(u16(doc->general.name_en), en) << pad;
        }
    }
}

// A line end between two attributes has to count as white space. If the lines were joined with
// nothing between them, path="C:\" would run into type="fixed", which is not well-formed.
TEST(Reader, AttributesOnSeparateLinesStayApart) {
    const std::string xml = wrap(
        "<GENERAL>\n<DRIVE path=\"C:\\\"\n   type=\"fixed\"\n primary=\"1\">\n"
        "<TOTAL>5B</TOTAL>\n</DRIVE>\n</GENERAL>\n<CAMERA\nid=\"a\"\n></CAMERA>");
    NvrParseError err;
    NvrDocumentPtr doc = load_text(xml, nullptr, &err);
    EXPECT_EQ(err.code, 0) << err.message;
    ASSERT_EQ(doc->general.drive_count, 1u);
    EXPECT_EQ(doc->general.drives[0].type, uint32_t(NVR_DRIVE_FIXED));
    // Tests the whole flag word: the one attribute given sets its own bit and no other.
    EXPECT_EQ(doc->general.drives[0].flags, kNvrDrivePrimary);
    // The number stops at the first character that is not a digit, so "5B" is 5.
    EXPECT_EQ(doc->general.drives[0].total, 5u);
    ASSERT_EQ(doc->camera_count, 1u);
    // Camera ids are hexadecimal: "a" is 10.
    EXPECT_EQ(doc->cameras[0].id, 0xau);
}

// Inside an element's text the line end and the indent of the next line both vanish, so no space
// is left between the two words.
TEST(Reader, TextContinuedOverLinesIsJoined) {
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><NAME language=\"Japanese\">first\n   second</NAME></GENERAL>"));
    EXPECT_EQ(u16(doc->general.name_ja), u"firstsecond");
}

TEST(Reader, UnknownAndMiscasedElementsAreSkippedWithTheirContent) {
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><FUTURE><LOWDISKNOTIFY>1</LOWDISKNOTIFY><X/></FUTURE>"
                       "<LOWDISKNOTIFY>20%</LOWDISKNOTIFY></GENERAL><general><SSCVER>5</SSCVER>"
                       "</general><CAMERA><Q>30<B>40</B></Q></CAMERA>"));
    // The LOWDISKNOTIFY inside the unknown FUTURE does not count, although its name is known; the
    // 20 comes from the one directly in GENERAL, with the percent sign ignored.
    EXPECT_EQ(doc->general.low_disk_percent, 20u);
    // Element names are case-sensitive, so the lower-case general is skipped along with its
    // SSCVER.
    EXPECT_EQ(doc->general.sscver, 0);
    // Text of an unknown child is not joined to its parent's: 30, not 3040.
    EXPECT_EQ(doc->cameras[0].q, 30);
}

TEST(Reader, CountLimitsIgnoreExtraRecordsWithTheirContent) {
    std::string body = "<GENERAL>";
    // One more than the 64 drives a document takes. Each total equals its index, so a record in
    // the wrong slot would show.
    for (int i = 0; i < 65; ++i)
        body += "<DRIVE path=\"" + std::to_string(i) + "\"><TOTAL>" + std::to_string(i) + "</TOTAL></DRIVE>";
    body += "</GENERAL>";
    for (int i = 0; i < 65; ++i) body += "<CAMSVR><NAME>s" + std::to_string(i) + "</NAME></CAMSVR>";
    // This server comes after the limit is reached and brings children of its own, which must be
    // dropped with it.
    body += "<CAMSVR><SENSOR id=\"1\"/><SENSOR id=\"2\"/><SENSOR id=\"3\"><NAME>x</NAME></SENSOR>";
    for (int i = 0; i < 5; ++i)
        body += "<CAMERA id=\"" + std::to_string(i + 1) + "\"><Q>" + std::to_string(i + 1) + "</Q></CAMERA>";
    body += "</CAMSVR>";
    NvrDocumentPtr doc = load_text(wrap(body));
    EXPECT_EQ(doc->general.drive_count, 64u);
    EXPECT_EQ(doc->general.drives[63].total, 63u);
    EXPECT_EQ(u16(doc->general.drives[64].path), u"");
    EXPECT_EQ(doc->camsvr_count, 64u);
    EXPECT_EQ(u16(doc->camsvrs[63].name_en), u"s63");
    // The 66th CAMSVR (with its sensors and cameras) was refused whole.
    EXPECT_EQ(doc->camsvrs[0].sensor_count, 0u);
    // The same server again, cut out of the body and loaded alone. Now it is accepted, and its
    // inner limits come into play: two sensors and four cameras.
    NvrDocumentPtr one = load_text(wrap(body.substr(body.find("<CAMSVR><SENSOR"))));
    ASSERT_EQ(one->camsvr_count, 1u);
    EXPECT_EQ(one->camsvrs[0].sensor_count, 2u);
    EXPECT_EQ(one->camsvrs[0].sensors[1].id, 2);
    EXPECT_EQ(one->camsvrs[0].camera_count, 4u);
    // The last camera kept is number 4; the fifth one neither replaced it nor changed its Q.
    EXPECT_EQ(one->camsvrs[0].cameras[3].q, 4);
}

TEST(Reader, PriorityByEventCode) {
    // The event may be named by event or by type, and its case does not matter.
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><PRIORITY event=\"motn\">7</PRIORITY><PRIORITY type=\"DISK\">2"
                       "</PRIORITY><PRIORITY event=\"XXXX\">4</PRIORITY><PRIORITY>3</PRIORITY>"
                       "</GENERAL>"));
    // 7 is lowered to the highest priority, 5.
    EXPECT_EQ(doc->general.priorities[NVR_EVENT_MOTN], 5u);
    EXPECT_EQ(doc->general.priorities[NVR_EVENT_DISK], 2u);
    // Neither the XXXX entry nor the one without an event is stored, so slot 0 keeps its zero.
    EXPECT_EQ(doc->general.priorities[NVR_EVENT_XXXX], 0u);
}

TEST(Reader, HostTexts) {
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><PROXY><HOST>:8080</HOST></PROXY><EMAIL><SMTP>"
                       "<HOST>mail.example.net</HOST><POP>pop.example.net:1110</POP></SMTP></EMAIL>"
                       "</GENERAL><CAMSVR><HOST>10.0.0.5:8000</HOST></CAMSVR>"
                       "<CAMSVR><LIVE>live:554</LIVE><HOST rename=\"new\">new:81</HOST></CAMSVR>"));
    const NvrGeneral& g = doc->general;
    // With nothing before the colon the host is empty, yet the port is still taken.
    EXPECT_STREQ(g.proxy.host, "");
    EXPECT_EQ(g.proxy.port, 8080);
    EXPECT_STREQ(g.email.smtp_host, "mail.example.net");
    EXPECT_EQ(g.email.smtp_port, 25);  // EMAIL's start value survives a HOST without a port
    EXPECT_EQ(g.email.pop_port, 1110);
    // A server that gives HOST and no LIVE uses the same address for its live picture.
    EXPECT_STREQ(doc->camsvrs[0].live_host, "10.0.0.5");
    EXPECT_EQ(doc->camsvrs[0].live_port, 8000);
    // Here LIVE was given, so HOST does not replace it.
    EXPECT_STREQ(doc->camsvrs[1].live_host, "live");
    EXPECT_STREQ(doc->camsvrs[1].new_host, "new");
    EXPECT_EQ(doc->camsvrs[1].new_port, 81);
    // HOST with a rename attribute fills the new address alone; the current host stays empty.
    EXPECT_STREQ(doc->camsvrs[1].host, "");
}

TEST(Reader, LongHostIsCutAtACharacterBoundary) {
    std::string host;
    while (host.size() < 300) host += "\xC3\xA9";  // é, two bytes
    NvrDocumentPtr doc = load_text(wrap("<CAMSVR><HOST>" + host + ":80</HOST></CAMSVR>"));
    const std::string got = doc->camsvrs[0].host;
    // The 300 bytes are 150 two-byte characters. A cut at 255 would leave half of one, so the
    // reader steps back to 254.
    EXPECT_EQ(got.size(), 254u);
    EXPECT_TRUE(platform::text::is_valid_utf8(got));
}

TEST(Reader, MailboxTexts) {
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><EMAIL><FROM>Depot North &lt;depot@example.net&gt;</FROM>"
                       "<TO>ops@example.net</TO><SUBJECT>  spaced  </SUBJECT></EMAIL></GENERAL>"));
    const NvrEmail& e = doc->general.email;
    // The part before the angle bracket is the name, without the space that separates the two; the
    // entities are decoded before the split.
    EXPECT_EQ(u16(e.from_name), u"Depot North");
    EXPECT_EQ(u16(e.from_address), u"depot@example.net");
    // A bare address leaves the name empty instead of repeating the address there.
    EXPECT_EQ(u16(e.to_name), u"");
    EXPECT_EQ(u16(e.to_address), u"ops@example.net");
    // White space around a subject is kept.
    EXPECT_EQ(u16(e.subject), u"  spaced  ");
}

TEST(Reader, Credentials) {
    // The text splits at the colon into user and password. A hidden password or one that cannot be
    // decoded becomes empty, while a text without a colon leaves the password as it was. A long
    // password is cut to 20 characters.
    struct Case {
        const char* user_element;
        std::u16string user, password;
    } cases[] = {
        {"<USER>admin:pass word</USER>", u"admin", u"pass word"},
        {"<USER hidden=\"1\">admin:secret</USER>", u"admin", u""},
        {"<USER encoded=\"1\">admin:1e3d01</USER>", u"admin", u"aB~"},
        {"<USER encoded=\"1\">admin:zz</USER>", u"admin", u""},
        {"<USER>:only</USER>", u"", u"only"},
        {"<USER>nocolon</USER>", u"nocolon", u"keep"},
        {"<USER>u:123456789012345678901234</USER>", u"u", u"12345678901234567890"},
    };
    for (const Case& c : cases) {
        NvrDocumentPtr templ(nvrxml_alloc_document());
        // The count stays 0 although slot 0 gets a password, so the first CAMSVR read lands in
        // that slot. This shows which cases replace the old password and which keep "keep".
        templ->camsvr_count = 0;
        set(templ->camsvrs[0].credentials.password, u"keep");
        NvrDocumentPtr doc =
            load_text(wrap(std::string("<CAMSVR>") + c.user_element + "</CAMSVR>"), templ.get());
        EXPECT_EQ(u16(doc->camsvrs[0].credentials.user), c.user) << c.user_element;
        EXPECT_EQ(u16(doc->camsvrs[0].credentials.password), c.password) << c.user_element;
    }
}

TEST(Reader, NetworkDriveCredentials) {
    // Built by the program's own encoder, so the test needs no encoded text and also carries a
    // character outside ASCII.
    const std::u16string user_attr = nvrxml_encode_credentials(u"nasuser", u"pässwort");
    NvrDocumentPtr doc = load_text(wrap(
        "<GENERAL><DRIVE path=\"Z:\\\" type=\"network\" netpath=\"\\\\nas\\v\" user=\"" +
        platform::text::utf16_to_utf8(user_attr) + "\"/><DRIVE type=\"cdrom\" user=\"nocolon\"/></GENERAL>"));
    const NvrDrive& d = doc->general.drives[0];
    EXPECT_EQ(d.type, uint32_t(NVR_DRIVE_NETWORK));
    EXPECT_EQ(u16(d.netpath), u"\\\\nas\\v");
    EXPECT_EQ(u16(d.net_user), u"nasuser");
    EXPECT_EQ(u16(d.net_password), u"pässwort");
    EXPECT_EQ(doc->general.drives[1].type, 0u);  // only the four kinds a document names
    // Without a colon the attribute gives no user at all, unlike a USER element, which takes the
    // whole text as the user.
    EXPECT_EQ(u16(doc->general.drives[1].net_user), u"");
}

// Each value is out of its range on purpose, so the expected numbers are the limits themselves.
TEST(Reader, DriveClampsAndStartValues) {
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><DRIVE><FREE>1B</FREE><USED>99999999999999999B/1B/7B</USED>"
                       "<SIZE>1</SIZE><TIME>999999</TIME><HISTORY>10</HISTORY></DRIVE>"
                       "<LIMITER bytime=\"1\"><SIZE>99999999999</SIZE><TIME>5</TIME></LIMITER>"
                       "</GENERAL>"));
    const NvrDrive& d = doc->general.drives[0];
    // 1 is raised to the lowest free space allowed.
    EXPECT_EQ(d.free1, 201326592u);
    EXPECT_EQ(d.free2, 134217728u);  // element start value: only one part given
    EXPECT_EQ(d.free3, 0u);
    // The upper limit, 7500 * 1073741824 bytes; the long number in the text lies above it.
    EXPECT_EQ(d.used1, 8053063680000u);
    EXPECT_EQ(d.used2, 33554432u);
    // The third part has no such floor: 7 stays 7, while the 1 in the second part was raised.
    EXPECT_EQ(d.used3, 7u);
    EXPECT_EQ(d.size_limit, 33554432u);
    // The time is lowered to 86400 from above, and the history below is raised to the same number
    // from 10.
    EXPECT_EQ(d.time_limit, 86400u);
    EXPECT_EQ(d.history, 86400u);
    // bytime alone sets its bit; the SIZE element gives a limit without switching on the limit by
    // size.
    EXPECT_EQ(doc->general.limiter.flags, kNvrLimiterByTime);
    EXPECT_EQ(doc->general.limiter.size, 1073741824u);
    // The floor is one hour, so 5 becomes 3600.
    EXPECT_EQ(doc->general.limiter.time, 3600u);
}

TEST(Reader, GeneralFieldsAndTemplate) {
    NvrDocumentPtr templ(nvrxml_alloc_document());
    nvrxml_init_defaults(templ.get(), kNvrLangEnglish);
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><HISTORY enabled=\"0\">100s</HISTORY><NEXTID>1A2B00000005</NEXTID>"
                       "<SSCLITE>7</SSCLITE><FRAMERATECONTROL>0</FRAMERATECONTROL>"
                       "<TOTALUSEBAND>1.25</TOTALUSEBAND><NAME language=\"French\">x</NAME>"
                       "<NAME> Spaced Name </NAME></GENERAL>"),
                  templ.get());
    const NvrGeneral& g = doc->general;
    // Switching the history off clears the flag, but its length is still read: 100 is raised to
    // one day.
    EXPECT_EQ(g.history_flags, 0u);
    EXPECT_EQ(g.history_seconds, 86400u);
    // NEXTID is hexadecimal and wider than 32 bits.
    EXPECT_EQ(g.next_id, 0x1A2B00000005u);
    // A switch is stored as 0 or 1, so 7 becomes 1.
    EXPECT_EQ(g.ssclite, 1u);
    EXPECT_EQ(g.frame_rate_control, 0u);
    EXPECT_EQ(g.total_use_band, 1.25);
    EXPECT_EQ(u16(g.name_en), u" Spaced Name ");  // the English server name keeps its spaces
    // What the file does not hold comes from the template.
    EXPECT_EQ(g.sscver, 120);
    EXPECT_EQ(g.low_disk_percent, 10u);
    EXPECT_EQ(g.priorities[NVR_EVENT_RCNT], 5u);
    EXPECT_STREQ(g.email.smtp_host, "smtp");

    // GENERAL's start tag sets the low half of the next id to 1.
    templ->general.next_id = 0x0000000700000009ull;
    NvrDocumentPtr bare = load_text(wrap("<GENERAL/>"), templ.get());
    // The upper half, 7, still comes from the template.
    EXPECT_EQ(bare->general.next_id, 0x0000000700000001ull);
}

// The template's plain fields are copied but its lists are not. If both documents held the same
// nodes, each owner would free them.
TEST(Reader, TemplateListsAreNotShared) {
    NvrDocumentPtr templ = make_fixture_document();
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><CAMIPLIST><CAM1>a/1/1/</CAM1></CAMIPLIST></GENERAL>"), templ.get());
    ASSERT_NE(doc->general.camip_list, nullptr);
    // The single entry stands alone, so it was not added to the template's two.
    EXPECT_EQ(doc->general.camip_list->next, nullptr);
    EXPECT_EQ(doc->cameras[0].days, nullptr);
    EXPECT_NE(templ->cameras[0].days, nullptr);
}

// Entries need a number from 1 up after CAM, so CAM0 and CAMx are dropped; the other three keep
// the order of the text.
TEST(Reader, CamIpList) {
    NvrDocumentPtr doc =
        load_text(wrap("<GENERAL><CAMIPLIST><CAM0>zero</CAM0><CAMx>x</CAMx>"
                       "<CAM7>10.0.0.1/c0a8/3/0000000048a29c0f000100000000000000020003</CAM7>"
                       "<CAM8>10.0.0.2/ff/4/123</CAM8><CAM9>10.0.0.3</CAM9></CAMIPLIST></GENERAL>"));
    const NvrCamIpEntry* e = doc->general.camip_list;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(u16(e->address), u"10.0.0.1");
    EXPECT_EQ(e->camera_id, 0xc0a8u);
    EXPECT_EQ(e->number, 3);
    // The long field is 40 hex digits, cut as 16 + 4 + 16 + 4: a time, its extra part, the second
    // time and its extra part.
    EXPECT_EQ(e->time1, 0x48a29c0fu);
    EXPECT_EQ(e->time1_extra, 1);
    EXPECT_EQ(e->time2, 2u);
    EXPECT_EQ(e->time2_extra, 3);
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->time1, 0u);  // fewer than 40 digits
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(u16(e->address), u"10.0.0.3");
    // Parts missing after the address are zero, and the entry is still added.
    EXPECT_EQ(e->camera_id, 0u);
    EXPECT_EQ(e->next, nullptr);
}

TEST(Reader, CameraDaysDatesAndSchedules) {
    NvrDocumentPtr doc = load_text(wrap(
        "<CAMERA id=\"C0A8001400000001\" type=\"kx-r5\" server=\"cam.local\" serverid=\"3\"><Q>0</Q><R>5</R>"
        "<DAY cameraid=\"1\" name=\"Monday\"><SCHED start=\"830\" end=\"1700\"/></DAY>"
        "<DAY name=\"x\"><NAME>Holiday</NAME><DATE>2008-3-5</DATE><DATE>2009-12</DATE><DATE>2010-01-02</DATE>"
        "<SCHED weekdays=\"62\" start=\"0\" end=\"2400\"><MOTION enabled=\"1\" where=\"camsvr\">"
        "<REGION>((90,70),(85,65))</REGION><EVENT id=\"7\"><PRI>5</PRI></EVENT><EVENT><PRI>4</PRI></EVENT>"
        "<EVENT id=\"4\" "
        "trigger=\"1\"/></MOTION></SCHED><SCHED/></DAY><LASTWRITETIME>123</LASTWRITETIME></CAMERA>",
        "camera"));
    const NvrCamera& c = doc->cameras[0];
    EXPECT_EQ(c.id, 0xC0A8001400000001u);
    EXPECT_EQ(u16(c.model_type), u"kx-r5");
    EXPECT_STREQ(c.server_host, "cam.local");
    EXPECT_EQ(c.server_port, 80);  // no ":" in the server attribute
    EXPECT_EQ(c.server_id, 3);
    // A Q of 0 is stored as -1.
    EXPECT_EQ(c.q, -1);
    // A camera's R stops at 2, while the R of a mode block may go up to 16.
    EXPECT_EQ(c.r, 2);
    ASSERT_NE(c.days, nullptr);
    const NvrDay& holiday = *c.days;  // the last day read is first
    // The NAME element wins over the name attribute "x".
    EXPECT_EQ(u16(holiday.name), u"Holiday");
    ASSERT_NE(holiday.dates, nullptr);
    // Dates are prepended as well, so 2010-01-02 comes first; 110 is the year counted from 1900
    // and month 0 is January.
    EXPECT_EQ(holiday.dates->tm_year, 110);
    EXPECT_EQ(holiday.dates->tm_mon, 0);
    EXPECT_EQ(holiday.dates->tm_mday, 2);
    ASSERT_NE(holiday.dates->next, nullptr);  // "2009-12" added nothing
    EXPECT_EQ(holiday.dates->next->tm_year, 108);
    EXPECT_EQ(holiday.dates->next->next, nullptr);
    ASSERT_NE(holiday.schedules, nullptr);
    // The empty SCHED was read last and is the head, so the one with values is next.
    const NvrSchedule& s = *holiday.schedules->next;
    EXPECT_EQ(s.weekdays, 62u);
    EXPECT_EQ(s.end, 2400u);
    EXPECT_EQ(s.motion.flags, kNvrMotionEnabled | kNvrMotionByCamsvr);
    EXPECT_EQ(s.motion.detail, 1);
    // Both corners lie beyond the 80 by 60 grid. Once they are limited to it no area is left, so
    // the whole grid is taken.
    EXPECT_EQ(s.motion.x1, 0);
    EXPECT_EQ(s.motion.x2, 80);
    EXPECT_EQ(s.motion.y1, 0);
    EXPECT_EQ(s.motion.y2, 60);
    // An EVENT without an id goes to the first slot.
    EXPECT_EQ(s.motion.events[0].priority, 4u);
    // Ids count from 1, so id 4 is slot 3; trigger="1" switches the event on as well.
    EXPECT_EQ(s.motion.events[3].flags, kNvrModeEnabled | kNvrModeTrigger);
    // Priority 5 was given with id 7, which has no slot, so it must not appear in any of them.
    for (const NvrRecMode& e : s.motion.events) EXPECT_NE(e.priority, 5u);
    const NvrDay& monday = *holiday.next;
    EXPECT_EQ(monday.camera_id, 1u);
    EXPECT_EQ(monday.schedules->start, 830u);
    // 123 has too few digits for a write time, so the text is ignored as a whole.
    EXPECT_EQ(c.last_write1, 0u);
}

// The axes are handled apart. An end beyond the grid is pulled back, so 10 to 99 becomes 10 to 80.
// A start not below its end gives that axis its full length: 50 to 40 becomes 0 to 80 while y
// stays 5 to 50, and 59 to 59 becomes 0 to 60. Text that cannot be read gives the whole grid.
TEST(Reader, RegionNormalisation) {
    struct Case {
        const char* text;
        int32_t x1, y1, x2, y2;
    } cases[] = {
        {"((4,5),(70,50))", 4, 5, 70, 50},  {"((10,5),(99,61))", 10, 5, 80, 60},
        {"((50,5),(40,50))", 0, 5, 80, 50}, {"((1,59),(2,59))", 1, 0, 2, 60},
        {"garbage", 0, 0, 80, 60},
    };
    for (const Case& c : cases) {
        NvrDocumentPtr doc = load_text(wrap(std::string("<CAMERA><DAY><SCHED><MOTION><REGION>") + c.text +
                                            "</REGION></MOTION></SCHED></DAY></CAMERA>"));
        const NvrMotion& m = doc->cameras[0].days->schedules->motion;
        EXPECT_EQ(m.x1, c.x1) << c.text;
        EXPECT_EQ(m.y1, c.y1) << c.text;
        EXPECT_EQ(m.x2, c.x2) << c.text;
        EXPECT_EQ(m.y2, c.y2) << c.text;
    }
}

TEST(Reader, ModeBlockValuesAndTourStops) {
    NvrDocumentPtr doc = load_text(wrap(
        "<CAMERA><DAY><SCHED><BASE enabled=\"1\"><Q>0</Q><R>16</R><PRI>9</PRI><RATE>45</RATE><PRE>-3</PRE>"
        "<POST>5000</POST><PRESET>30</PRESET><LIGHT>9</LIGHT><NIGHT>-5</NIGHT><OUTPUT>on-off</OUTPUT>"
        "<OUTPUT id=\"3\">LINK</OUTPUT><OUTPUT id=\"4\">on</OUTPUT><EXPOSUREIRIS>-77</EXPOSUREIRIS>"
        "<ROUNDPRESETS id=\"2\">3/Gate/East/5/0/7d30</ROUNDPRESETS><ROUNDPRESETS>4</ROUNDPRESETS>"
        "<ROUNDPRESETS id=\"21\">9/x/1/1/1</ROUNDPRESETS><ROUNDPRESETS id=\"3\">1/Yard/0/2/3</ROUNDPRESETS>"
        "<MP4RATE>-1</MP4RATE></BASE><OPERATOR trigger=\"1\"><PTZ>0.29/-12.5/3</PTZ></OPERATOR>"
        "</SCHED></DAY></CAMERA>"));
    const NvrSchedule& s = *doc->cameras[0].days->schedules;
    const NvrRecMode& b = s.base;
    EXPECT_EQ(b.flags, kNvrModeEnabled);
    EXPECT_EQ(b.q, -1);
    EXPECT_EQ(b.r, 16);
    EXPECT_EQ(b.priority, 5u);
    // Values outside the range move to its nearest end: 45 to 30 here, then -3 to 0, 5000 to 999,
    // preset 30 to 19, light 9 to 6 and night -5 to -1.
    EXPECT_EQ(b.rate, 30.0);
    EXPECT_EQ(b.pre_event, 0);
    EXPECT_EQ(b.post_event, 999);
    EXPECT_EQ(b.preset, 19);
    EXPECT_EQ(b.light, 6);
    EXPECT_EQ(b.night, -1);
    // An OUTPUT without an id means the first one.
    EXPECT_EQ(b.outputs[0], uint32_t(NVR_SENSOR_ON_OFF));
    // This slot belongs to id 3, whose "LINK" is not a known state because of its case.
    EXPECT_EQ(b.outputs[2], 0u);  // names are exact
    // Negative values are valid here and pass unchanged.
    EXPECT_EQ(b.exposure_iris, -77);
    EXPECT_EQ(b.set_outputs, 2);  // element start value
    EXPECT_EQ(b.shutter_speed, 100);
    EXPECT_EQ(b.mp4_rate, 0.0);
    // The text is 3/Gate/East/5/0/7d30. The name has a slash of its own, so the numbers must be
    // counted from the right: 7d30 gives c and d, 0 is raised to 1 for b, and 5 is a. What lies
    // between these and the preset is the name.
    const NvrTourStop& t = b.tour[1];
    EXPECT_EQ(t.preset, 3);
    EXPECT_EQ(u16(t.name), u"Gate/East");
    EXPECT_EQ(t.a, 5);
    EXPECT_EQ(t.b, 1);
    EXPECT_EQ(t.c, 7);
    EXPECT_EQ(t.d, 30);
    // The stop without an id went to the first slot; its text is just a preset number.
    EXPECT_EQ(b.tour[0].preset, 4);
    EXPECT_EQ(b.tour[2].d, 1);  // no "d": 1
    // The 0 in 1/Yard/0/2/3 is raised to 1, the lowest value for this part.
    EXPECT_EQ(b.tour[2].a, 1);
    EXPECT_EQ(u16(b.tour[2].name), u"Yard");
    const NvrRecMode& op = s.op;
    EXPECT_EQ(op.flags, kNvrModeEnabled | kNvrModeTrigger);
    // An explicit position takes the place of a preset, so preset becomes -1.
    EXPECT_EQ(op.preset, -1);
    EXPECT_EQ(op.pan, 29);  // rounded, not truncated to 28
    EXPECT_EQ(op.tilt, -1250);
    EXPECT_EQ(op.zoom, 300);
}

TEST(Reader, TriggerDocument) {
    NvrDocumentPtr doc = load_text(wrap(
        "<GENERAL><SSCVER>5</SSCVER></GENERAL><CAMERA/>"
        "<TRIGGER id=\"c0a8001400000001\" name=\"Front door camera name\" server=\"10.0.0.9:8080\" "
        "serverid=\"4\">"
        "<PRI>9</PRI><TIME>5000</TIME><RATE>12.5</RATE><R>7</R><Q>95</Q><PTZ>1.5/2/3</PTZ><LIGHT>-4</LIGHT>"
        "<DESCRIPTION>Door &amp; "
        "gate</DESCRIPTION><NIGHTMODE>3</NIGHTMODE><WHITEBALANCE>9/2000</WHITEBALANCE>"
        "<EXPOSURE>2/40/0</EXPOSURE><FOCUSMODE>1/70000</FOCUSMODE><PHOTOMETRY>5</PHOTOMETRY>"
        "<PREEVENT>0</PREEVENT><AUDIO>3</AUDIO><CAMSHADE>5/9</CAMSHADE><RECNOW>1</RECNOW></TRIGGER>",
        "trigger"));
    EXPECT_EQ(doc->type, uint32_t(NVR_DOC_TRIGGER));
    EXPECT_EQ(doc->general.sscver, 0);  // only TRIGGER in a trigger document
    EXPECT_EQ(doc->camera_count, 0u);
    const NvrTrigger& g = doc->trigger;
    EXPECT_EQ(g.camera_id, 0xc0a8001400000001u);
    // The text is cut after 16 units, in the middle of "camera".
    EXPECT_EQ(u16(g.camera_name), u"Front door camer");  // 16 units
    EXPECT_STREQ(g.server_host, "10.0.0.9");
    EXPECT_EQ(g.server_port, 8080);
    EXPECT_EQ(g.server_id, 4);
    EXPECT_EQ(g.priority, 5u);
    // The time is limited to 999, and below it R goes from 7 to 2 and Q from 95 to 90.
    EXPECT_EQ(g.time, 999);
    EXPECT_EQ(g.rate, 12.5);
    EXPECT_EQ(g.r, 2);
    EXPECT_EQ(g.q, 90);
    EXPECT_EQ(g.preset, -1);
    // Positions are scaled by 100, as in a mode block: 1.5 becomes 150.
    EXPECT_EQ(g.pan, 150);
    EXPECT_EQ(g.light, -1);
    EXPECT_EQ(u16(g.description), u"Door & gate");
    // The number in the text is not stored as it stands: 3 arrives as 4.
    EXPECT_EQ(g.night_mode, 4);
    // 9/2000 holds a mode and one gain. The mode is limited to 7, the red gain to 1023, and the
    // missing blue gain is 0.
    EXPECT_EQ(g.white_balance_mode, 7);
    EXPECT_EQ(g.red_gain, 1023);
    EXPECT_EQ(g.blue_gain, 0);
    EXPECT_EQ(g.exposure_mode, 2);
    // From 2/40/0 the iris 40 is lowered to 36 and the shutter 0 is raised to 1; the gain is not
    // given and stays 0.
    EXPECT_EQ(g.iris, 36);
    EXPECT_EQ(g.shutter_speed, 1);
    EXPECT_EQ(g.gain, 0);
    EXPECT_EQ(g.focus_mode, 1);
    EXPECT_EQ(g.focus_value, 65535);
    EXPECT_EQ(g.photometry, 2);
    // A PREEVENT of 0 is stored as -1, not as 0.
    EXPECT_EQ(g.pre_event, -1);
    EXPECT_EQ(g.audio, 1u);
    // CAMSHADE is a switch and a value: 5 counts as on, and 9 is lowered to 7.
    EXPECT_EQ(g.shade_on, 1u);
    EXPECT_EQ(g.shade_value, 7);
    EXPECT_EQ(g.record_now, 1u);

    NvrDocumentPtr defaults = load_text(wrap("<TRIGGER/>", "trigger"));
    // The start value -2 differs from the -1 that a PTZ element leaves, so the two cases can be
    // told apart.
    EXPECT_EQ(defaults->trigger.preset, -2);
    EXPECT_EQ(defaults->trigger.rate, -1.0);
    EXPECT_EQ(defaults->trigger.time, 60);
    EXPECT_EQ(defaults->trigger.night_mode, -1);
    // TRIGGER outside a trigger document is ignored.
    NvrDocumentPtr other = load_text(wrap("<TRIGGER><PRI>3</PRI></TRIGGER>", "camera"));
    EXPECT_EQ(other->trigger.priority, 0u);
    // A zero here, not 60, shows that even the start values of TRIGGER were not applied.
    EXPECT_EQ(other->trigger.time, 0);
}

// The root's text is looked up as a result code, which becomes the action: "success" is 0 and an
// unknown name is 18. Text on both sides of a skipped child is joined, so
// err_camsvr_<X>no</X>noexists still gives code 5.
TEST(Reader, StatusReplies) {
    // Replies arrive as bodies, fed as they come (not through the line reader).
    struct Case {
        std::string xml;
        uint32_t action;
        std::u16string text;
    } cases[] = {
        {"<DAZ-STATUS>err_day_noexists</DAZ-STATUS>", 12, u"err_day_noexists"},
        {"<HNV-STATUS>success</HNV-STATUS>", 0, u"success"},
        {"<DAZ-STATUS>success\r\n</DAZ-STATUS>", 0, u"success\n"},
        {"<DAZ-STATUS>err_something_new</DAZ-STATUS>", 18, u"err_something_new"},
        {"<DAZ-STATUS>err_camsvr_<X>no</X>noexists</DAZ-STATUS>", 5, u"err_camsvr_noexists"},
    };
    for (const Case& c : cases) {
        NvrDocumentPtr doc(nvrxml_alloc_document());
        NvrParser* p = nvrxml_parser_create(doc.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(nvrxml_parse_utf8(p, c.xml.data(), c.xml.size()), 0);
        nvrxml_parse_finish(p, nullptr);
        EXPECT_EQ(doc->type, uint32_t(NVR_DOC_STATUS)) << c.xml;
        EXPECT_EQ(doc->action, c.action) << c.xml;
        // The text is kept as it came, apart from XML's change of CR LF to LF. The lookup must
        // ignore that line end, since "success\n" still gave 0.
        EXPECT_EQ(u16(doc->status_text), c.text) << c.xml;
    }
}

TEST(Reader, RootAttributes) {
    // HNV is accepted as a root name beside DAZ, and an empty root is a complete document.
    NvrDocumentPtr doc = load_text("<HNV type=\"camsvr\" action=\"moveout\"/>");
    EXPECT_EQ(doc->type, uint32_t(NVR_DOC_CAMSVR));
    EXPECT_EQ(doc->action, uint32_t(NVR_ACTION_MOVEOUT));
    // Type names are exact, so "Camera" is unknown; so is an action that is not in the table. Both
    // give 0 without failing the load.
    NvrDocumentPtr odd = load_text("<DAZ type=\"Camera\" action=\"rename\"/>");
    EXPECT_EQ(odd->type, 0u);
    EXPECT_EQ(odd->action, 0u);
    // Under a foreign root nothing is read, neither the type attribute nor the elements the reader
    // knows.
    NvrDocumentPtr other = load_text("<OTHER type=\"file\"><GENERAL><SSCVER>3</SSCVER></GENERAL></OTHER>");
    EXPECT_EQ(other->type, 0u);
    EXPECT_EQ(other->general.sscver, 0);
}

TEST(Reader, MalformedInputKeepsWhatWasReadAndReportsTheError) {
    NvrParseError err;
    // The character 1 is not allowed in XML 1.0, so the parse stops inside the third server.
    NvrDocumentPtr doc = load_text(wrap("<CAMSVR><NAME>one</NAME></CAMSVR><CAMSVR><NAME>two</NAME></CAMSVR>"
                                        "<CAMSVR><NAME>bad\x01</NAME></CAMSVR>"),
                                   nullptr, &err);
    EXPECT_NE(err.code, 0);
    EXPECT_FALSE(err.message.empty());
    EXPECT_EQ(err.line, 3u);
    ASSERT_TRUE(doc);
    // The third server had begun when the error came, so the count may include it; two is what
    // must be there.
    EXPECT_GE(doc->camsvr_count, 2u);
    EXPECT_EQ(u16(doc->camsvrs[1].name_en), u"two");

    NvrParseError cut;
    // The input ends with four elements open. The day and the schedule must already hang in the
    // document, because no end tag comes to attach them.
    NvrDocumentPtr truncated =
        load_text("<DAZ type=\"camera\"><CAMERA id=\"5\"><DAY name=\"Mon\"><SCHED>", nullptr, &cut);
    EXPECT_NE(cut.code, 0);
    EXPECT_EQ(truncated->cameras[0].id, 5u);
    ASSERT_NE(truncated->cameras[0].days, nullptr);  // freed by the document's owner
    EXPECT_NE(truncated->cameras[0].days->schedules, nullptr);
}

// The head fits, and 32 MiB of spaces on top of it do not. White space is enough, as the size of
// the input counts and not its content.
TEST(Reader, OversizedInputIsRefusedWithAnError) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    NvrParser* p = nvrxml_parser_create(doc.get());
    ASSERT_NE(p, nullptr);
    const std::string head = "<DAZ type=\"camera\"><CAMERA><NAME>kept</NAME></CAMERA>";
    EXPECT_EQ(nvrxml_parse_utf8(p, head.data(), head.size()), 0);
    const std::string filler(size_t(32) << 20, ' ');
    EXPECT_EQ(nvrxml_parse_utf8(p, filler.data(), filler.size()), -1);
    // The refusal lasts: six more bytes are turned down as well, although they are small and would
    // close the root.
    EXPECT_EQ(nvrxml_parse_utf8(p, "</DAZ>", 6), -1);
    NvrParseError err;
    // finish is still needed after a refusal, and it is where the reason is reported: code -2,
    // while the parse calls return -1.
    nvrxml_parse_finish(p, nullptr, &err);
    EXPECT_EQ(err.code, -2);
    EXPECT_EQ(err.message, "document too large");
    EXPECT_EQ(std::u16string(doc->cameras[0].name_en), u"kept");  // what came before stays
}

TEST(Reader, MissingFileGivesNothing) {
    TempDir dir;
    // A missing file gives null rather than an empty document, so a caller can tell it from a file
    // without content.
    EXPECT_EQ(nvrxml_load_file(dir.file("absent.xml").c_str(), nullptr), nullptr);
    const std::string path = dir.file("re.cfg");
    write_bytes(path, wrap("<GENERAL><SSCVER>7</SSCVER></GENERAL>"));
    NvrDocumentPtr doc(nvrxml_load_file(path.c_str(), nullptr));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->general.sscver, 7);
}

TEST(Reader, ChunksInPiecesGiveTheSameDocument) {
    const std::u16string text =
        u"<DAZ type=\"camera\"><CAMERA id=\"7\"><NAME>Cam \U0001F4F7 &amp; x</NAME>"
        u"<Q>55</Q></CAMERA></DAZ>";
    // Sizes count 16-bit units. A piece of 1 splits the surrogate pair, the tags and the entity
    // between calls, so the parser has to carry unfinished parts over; 1000 is longer than the
    // text and passes it in one call.
    for (size_t piece : {1u, 2u, 3u, 7u, 1000u}) {
        NvrDocumentPtr doc(nvrxml_alloc_document());
        NvrParser* p = nvrxml_parser_create(doc.get());
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < text.size(); i += piece)
            EXPECT_EQ(nvrxml_parse_chunk(p, text.data() + i, std::min(piece, text.size() - i)), 0);
        NvrParseError err;
        // Errors are looked at after finish, since a text that stops too early can be recognised
        // only once the input has ended.
        nvrxml_parse_finish(p, nullptr, &err);
        EXPECT_EQ(err.code, 0) << piece;
        EXPECT_EQ(u16(doc->cameras[0].name_en), u"Cam \U0001F4F7 & x") << piece;
        EXPECT_EQ(doc->cameras[0].q, 55);
    }
}

TEST(LineReader, EncodingsAndPieces) {
    char16_t line[8];
    size_t n = 0;
    NvrLineReader tiny;
    const char data[] = "abc";
    // The line reader is set up by pointing it at memory and a size; no file is involved.
    tiny.mem = reinterpret_cast<const uint8_t*>(data);
    tiny.mem_size = 3;
    EXPECT_EQ(nvrxml_read_line(&tiny, line, 3, &n), nullptr);  // capacity 3 or less

    // "ab😀c\n": the pair does not fit into the first 7-unit piece whole.
    const std::string bytes = to_utf16_bytes("abcdef\U0001F600g\nh", true, true);
    NvrLineReader r;
    r.mem = reinterpret_cast<const uint8_t*>(bytes.data());
    r.mem_size = bytes.size();
    ASSERT_NE(nvrxml_read_line(&r, line, 8, &n), nullptr);
    // The code page comes from the byte-order mark, which is not part of the first line.
    EXPECT_EQ(r.code_page, kNvrCodePageUtf16BE);
    // Eight units hold seven and a terminator. The seventh would be the first half of the pair, so
    // the piece ends after six.
    EXPECT_EQ(std::u16string(line, n), u"abcdef");
    ASSERT_NE(nvrxml_read_line(&r, line, 8, &n), nullptr);
    // The pair arrives whole, and the line end is part of the line.
    EXPECT_EQ(std::u16string(line, n), u"\U0001F600g\n");
    ASSERT_NE(nvrxml_read_line(&r, line, 8, &n), nullptr);
    // The last line has no line end and is returned all the same; the call after it gives null.
    EXPECT_EQ(std::u16string(line, n), u"h");
    EXPECT_EQ(nvrxml_read_line(&r, line, 8, &n), nullptr);

    // UTF-8: a three-byte character at the cut moves whole to the next piece.
    const std::string utf8 = "abcde\xE9\x8C\xB2xyz";
    NvrLineReader u;
    u.mem = reinterpret_cast<const uint8_t*>(utf8.data());
    u.mem_size = utf8.size();
    ASSERT_NE(nvrxml_read_line(&u, line, 8, &n), nullptr);
    // Bytes without a mark are reported under the ANSI code page, yet read as UTF-8.
    EXPECT_EQ(u.code_page, kNvrCodePageAnsi);
    // Five letters leave room for two of the three bytes, so the character waits for the next
    // piece.
    EXPECT_EQ(std::u16string(line, n), u"abcde");
    ASSERT_NE(nvrxml_read_line(&u, line, 8, &n), nullptr);
    EXPECT_EQ(std::u16string(line, n), u"録xyz");
}

// Parsing skips leading spaces and stops at the first character that does not fit, so "1024B" is
// 1024 and "abc" is 0. Numbers too large for the type give its largest value instead of wrapping.
TEST(NumberParsers, Table) {
    struct Case {
        std::u16string text;
        uint32_t u;
        int32_t i;
        uint64_t u64;
        int64_t i64;
        double d;
    } cases[] = {
        {u"1024B", 1024, 1024, 1024, 1024, 1024},
        {u"", 0, 0, 0, 0, 0},
        {u"abc", 0, 0, 0, 0, 0},
        {u"  42  ", 42, 42, 42, 42, 42},
        {u"-1", 0xFFFFFFFFu, -1, 0xFFFFFFFFFFFFFFFFull, -1, -1},
        {u"+7", 7, 7, 7, 7, 7},
        {u"4294967296", 0xFFFFFFFFu, 0x7FFFFFFF, 4294967296ull, 4294967296ll, 4294967296.0},
        {u"-3000000000", 1294967296u, INT32_MIN, 0 - 3000000000ull, -3000000000ll, -3e9},
        {u"99999999999999999999", 0xFFFFFFFFu, 0x7FFFFFFF, UINT64_MAX, INT64_MAX, 1e20},
        {u"2.75x", 2, 2, 2, 2, 2.75},
        {u"1e3", 1, 1, 1, 1, 1000},
    };
    for (const Case& c : cases) {
        const char16_t* t = c.text.data();
        const size_t n = c.text.size();
        // A minus sign wraps round for unsigned types: -3000000000 gives 4294967296 - 3000000000 =
        // 1294967296, while the signed parser stops at INT32_MIN.
        EXPECT_EQ(nvrxml_parse_uint(t, n, 10), c.u) << "uint " << platform::text::utf16_to_utf8(c.text);
        EXPECT_EQ(nvrxml_parse_int(t, n, 10), c.i) << "int " << platform::text::utf16_to_utf8(c.text);
        EXPECT_EQ(nvrxml_parse_uint64(t, n, 10), c.u64) << "u64 " << platform::text::utf16_to_utf8(c.text);
        EXPECT_EQ(nvrxml_parse_int64(t, n, 10), c.i64) << "i64 " << platform::text::utf16_to_utf8(c.text);
        // The double parser also takes a fraction and an exponent, so "1e3" is 1000 here and 1 for
        // the integer parsers, which stop at the e.
        EXPECT_DOUBLE_EQ(nvrxml_parse_double(t, n), c.d)
            << "double " << platform::text::utf16_to_utf8(c.text);
    }
    EXPECT_EQ(nvrxml_parse_uint64(u"1f", 2, 16), 0x1fu);
    EXPECT_EQ(nvrxml_parse_uint64(u"0x1F", 4, 16), 0x1fu);
    // Base 7 is refused as a whole: reading up to the first bad digit would have given 1.
    EXPECT_EQ(nvrxml_parse_uint64(u"17", 2, 7), 0u);
    // A number beyond 16 bits becomes 65535 rather than its low half.
    EXPECT_EQ(nvrxml_parse_ushort(u"70000", 5, 10), 65535);
    // Octal works: 1 * 8 + 7 is 15.
    EXPECT_EQ(nvrxml_parse_ushort(u"17", 2, 8), 15);
    // The word "nan" is not taken as a number, so no such value can get into a document this way.
    EXPECT_EQ(nvrxml_parse_double(u"nan", 3), 0.0);
    // Only the characters given are read.
    EXPECT_EQ(nvrxml_parse_uint(u"12345", 2, 10), 12u);
}

// The ideographic space U+3000 and the no-break space U+00A0 count as white space too, while the
// space between a and b stays.
TEST(Trim, FixedWhiteSpaceTable) {
    const std::u16string s = u"\t \u3000 a b \r\n\u00A0";
    const char16_t* p = s.data();
    size_t n = s.size();
    // Moves the pointer and shortens the length; the characters themselves are not changed, so a
    // view into constant text will do.
    nvrxml_trim(&p, &n);
    EXPECT_EQ(std::u16string(p, n), u"a b");
    const char16_t* e = u"   ";
    size_t m = 3;
    nvrxml_trim(&e, &m);
    // Text of spaces alone shrinks to length 0, and the two ends must not pass each other on the
    // way.
    EXPECT_EQ(m, 0u);
}

}  // namespace
