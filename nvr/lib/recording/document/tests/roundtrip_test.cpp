// Write-then-read over every document type, in every encoding the reader
// detects, and the faults a round trip must not show: characters XML
// forbids, non-ASCII passwords, drifting PTZ values.
#include <gtest/gtest.h>

#include "nvr/lib/recording/document/tests/fixtures.h"
#include "nvr/lib/recording/document/tests/test_support.h"

namespace {

using namespace nvrdoc_test;

struct TypeCase {
    uint32_t type;
    uint32_t action;
};

// A document of the type, filled from the fixture with what that type carries.
NvrDocumentPtr document_of(const TypeCase& c) {
    NvrDocumentPtr doc = make_fixture_document();
    // Presets are written for the viewers but filled by the recording engine
    // from the cameras, never read from a document.
    doc->camsvrs[0].preset_count = 0;
    doc->type = c.type;
    doc->action = c.action;
    switch (c.type) {
        case NVR_DOC_FILE:
        case NVR_DOC_GENERAL:
            break;
        case NVR_DOC_CAMSVR:
            doc->camera_count = 0;
            break;
        case NVR_DOC_CAMERA:
        case NVR_DOC_SCHEDULE:
            doc->camsvr_count = 0;
            break;
        default:  // trigger and status: the writer writes no element of theirs
            doc->camsvr_count = 0;
            doc->camera_count = 0;
            break;
    }
    return doc;
}

void expect_xmllint_accepts(const std::string& bytes, const TempDir& dir) {
    if (!have_tool("xmllint")) {
        if (in_ci()) ADD_FAILURE() << "xmllint is missing in CI";
        return;
    }
    const std::string path = dir.file("written.xml");
    write_bytes(path, bytes);
    int status = -1;
    const std::string msg = run("xmllint --noout " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << msg;
}

TEST(RoundTrip, EveryDocumentTypeInEveryEncoding) {
    const TypeCase cases[] = {
        {NVR_DOC_FILE, 0},
        {NVR_DOC_GENERAL, NVR_ACTION_MODIFY},
        {NVR_DOC_CAMSVR, NVR_ACTION_ADD},
        {NVR_DOC_CAMERA, NVR_ACTION_MOVEIN},
        {NVR_DOC_SCHEDULE, NVR_ACTION_DELETE},
        {NVR_DOC_TRIGGER, 0},
        {NVR_DOC_STATUS, 0},
    };
    TempDir dir;
    for (const TypeCase& c : cases) {
        for (uint32_t flags : {0u, uint32_t(NVR_WRITE_STATE | NVR_WRITE_ENCODE_PASSWORDS)}) {
            SCOPED_TRACE(std::string("type ") + platform::text::utf16_to_utf8(nvrxml_doctype_name(c.type)) +
                         " flags " + std::to_string(flags));
            NvrDocumentPtr doc = document_of(c);
            const std::string written = write_to_string(*doc, flags);
            expect_xmllint_accepts(written, dir);

            NvrParseError err;
            NvrDocumentPtr back = load_text(written, nullptr, &err);
            ASSERT_TRUE(back);
            EXPECT_EQ(err.code, 0) << err.message;
            EXPECT_EQ(back->type, c.type);
            EXPECT_EQ(back->action, c.action);
            EXPECT_EQ(back->camsvr_count, doc->camsvr_count);
            EXPECT_EQ(back->camera_count, doc->camera_count);
            // Every written field reads back: the reread document writes the
            // same text once its head-first lists are turned around.
            reverse_document_lists(*back);
            EXPECT_TRUE(same_text(write_to_string(*back, flags), written));

            // The same file saved in the other encodings loads identically.
            NvrDocumentPtr base = load_text(written);
            const std::string forms[] = {"\xEF\xBB\xBF" + written, to_utf16_bytes(written, false, true),
                                         to_utf16_bytes(written, true, true),
                                         to_utf16_bytes(written, false, false)};
            for (const std::string& bytes : forms) {
                NvrDocumentPtr other = load_text(bytes);
                ASSERT_TRUE(other);
                EXPECT_TRUE(same_document(*base, *other));
            }
        }
    }
}

TEST(RoundTrip, FilesWrittenAndLoadedFromDisk) {
    TempDir dir;
    NvrDocumentPtr doc = make_fixture_document();
    doc->camsvrs[0].preset_count = 0;  // written, never read
    const std::string path = dir.file("cameras.cfg");
    ASSERT_EQ(nvrxml_replace_file(path.c_str(), write_to_string(*doc, NVR_WRITE_BOM)), 0);
    NvrDocumentPtr back(nvrxml_load_file(path.c_str(), nullptr));
    ASSERT_TRUE(back);
    reverse_document_lists(*back);
    EXPECT_TRUE(same_text(write_to_string(*back, NVR_WRITE_BOM), write_to_string(*doc, NVR_WRITE_BOM)));
}

TEST(RoundTrip, FieldsReadBackAsWritten) {
    // Guards against a fault shared by writer and reader, which a text
    // comparison alone would not see.
    NvrDocumentPtr doc = make_fixture_document();
    NvrDocumentPtr back = load_text(write_to_string(*doc, NVR_WRITE_ENCODE_PASSWORDS | NVR_WRITE_STATE));
    const NvrGeneral& g = back->general;
    EXPECT_EQ(std::u16string(g.name_en), u"Depot \"North\" & <East>");
    EXPECT_EQ(g.next_id, 0x1a2bu);
    EXPECT_EQ(std::u16string(g.email.from_name), u"Depot North");
    EXPECT_EQ(std::u16string(g.email.credentials.password), u"s3cret&<x>");
    EXPECT_EQ(std::u16string(g.drives[1].net_password), u"näs-pass");
    EXPECT_EQ(g.drives[0].free3, 5000000000u);
    EXPECT_EQ(g.limiter.size, 33554432u);
    ASSERT_NE(g.camip_list, nullptr);
    EXPECT_EQ(g.camip_list->next->time2_extra, 0x0abc);
    const NvrCameraServer& s = back->camsvrs[0];
    EXPECT_EQ(s.type, 6u);
    EXPECT_STREQ(s.host, "192.168.0.20");
    EXPECT_STREQ(s.new_host, "192.168.0.30");
    EXPECT_EQ(s.new_port, 8080);
    EXPECT_EQ(s.sensors[0].flags, 1u);
    const NvrCamera& c = back->cameras[0];
    EXPECT_EQ(c.last_write2, 0x123456789abcdef0u);
    EXPECT_EQ(c.state.status, 6u);
    EXPECT_EQ(c.state.rec_rate, 4.125);
    const NvrDay& special = *c.days;  // read head first: the last written day
    EXPECT_EQ(std::u16string(special.name), u"Special & <day>");
    const NvrSchedule& last = *special.schedules;
    EXPECT_EQ(last.start, 1700u);
    const NvrSchedule& first = *last.next;
    EXPECT_EQ(first.start, 830u);
    EXPECT_EQ(first.weekdays, 62u);
    EXPECT_EQ(first.base.pan, 12346);
    EXPECT_EQ(first.base.tilt, -29);
    EXPECT_EQ(std::u16string(first.base.tour[0].name), u"Gate/East");
    EXPECT_EQ(first.motion.events[0].post_event, 31);
    EXPECT_EQ(first.sensors[0].event.pan, 12348);
}

TEST(RoundTrip, PtzHundredthsDoNotDrift) {
    // 0.29 * 100 is 28.999... in binary: each save and load must not lose a hundredth.
    NvrDocumentPtr doc = make_fixture_document();
    for (int32_t v : {29, -29, 57, 1, -1, 12345, -99999, 0}) {
        doc->camsvrs[0].presets[0].pan = v;
        NvrSchedule& s = *doc->cameras[0].days->schedules;
        s.base.preset = -1;
        s.base.pan = v;
        NvrDocumentPtr back = load_text(write_to_string(*doc, 0));
        EXPECT_EQ(back->cameras[0].days->next->schedules->next->base.pan, v);
    }
}

TEST(RoundTrip, ForbiddenCharactersDoNotLoseWhatFollows) {
    NvrDocumentPtr doc = make_fixture_document();
    set(doc->cameras[0].name_en, std::u16string(u"bad\x01name") + char16_t(0xDC00));
    set(doc->camsvrs[0].credentials.password, u"p\x1Bw");
    NvrParseError err;
    NvrDocumentPtr back = load_text(write_to_string(*doc, 0), nullptr, &err);
    EXPECT_EQ(err.code, 0) << err.message;
    EXPECT_EQ(std::u16string(back->cameras[0].name_en), u"bad\uFFFDname\uFFFD");
    ASSERT_EQ(back->camera_count, 2u);
    EXPECT_EQ(std::u16string(back->cameras[1].name_en), u"Yard");
    EXPECT_EQ(std::u16string(back->camsvrs[0].credentials.password), u"p\uFFFDw");
}

TEST(RoundTrip, NonAsciiPasswordsSurviveEncodedWriting) {
    for (std::u16string pw : {u"pässwort", u"パスワード", u"plain"}) {
        NvrDocumentPtr doc = make_fixture_document();
        set(doc->camsvrs[0].credentials.password, pw);
        set(doc->general.email.credentials.password, pw);
        NvrDocumentPtr back = load_text(write_to_string(*doc, NVR_WRITE_ENCODE_PASSWORDS));
        EXPECT_EQ(std::u16string(back->camsvrs[0].credentials.password), pw);
        EXPECT_EQ(std::u16string(back->general.email.credentials.password), pw);
    }
}

TEST(RoundTrip, WhiteSpaceAndLineBreaksInNames) {
    NvrDocumentPtr doc = make_fixture_document();
    set(doc->cameras[1].name_en, u"two\nlines\tand t");
    set(doc->general.email.subject, u"  padded subject  ");
    NvrDocumentPtr back = load_text(write_to_string(*doc, 0));
    EXPECT_EQ(std::u16string(back->cameras[1].name_en), u"two\nlines\tand t");
    // The loader trims each line; a subject is kept whole inside its line.
    EXPECT_EQ(std::u16string(back->general.email.subject), u"  padded subject  ");
}

}  // namespace
