// The name tables map both ways, and the lookups follow their exact/ignore-case rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvr/lib/recording/document/document.h"

namespace {

// Checks the numeric codes of the document format against their names in both directions, and the
// release of a document's lists. Each Table row pairs a name function and a lookup with the
// expected names, where the position in the list is the code itself. tables() builds the rows
// afresh and one test runs the same loop over them; the later tests add what a plain round trip
// cannot show, such as case rules, model families and result codes. The last test frees documents
// and a camera, and leans on the leak checker for its verdict.
struct Table {
    const char* what;
    const char16_t* (*name)(uint32_t);
    uint32_t (*index)(std::u16string_view);  // null when the table has no lookup
    std::vector<std::u16string> names;
    std::u16string out_of_range;
};

// The order of the names is the expectation: "kx-r5FSi" stands at position 6, so its code must be
// 6. A name inserted in the middle moves the codes after it.
std::vector<Table> tables() {
    return {
        {"doctype",
         nvrxml_doctype_name,
         nvrxml_doctype_index,
         {u"unknown", u"file", u"general", u"camsvr", u"camera", u"schedule", u"trigger", u"status"},
         u"unknown"},
        {"action",
         nvrxml_action_name,
         nvrxml_action_index,
         {u"unknown", u"add", u"modify", u"delete", u"movein", u"moveout"},
         u"unknown"},
        {"camsvr type",
         nvrxml_camsvr_type_name,
         nvrxml_camsvr_type_index,
         {u"unknown", u"kx-r1", u"kxp2", u"kxp5", u"kx-r5", u"kx-r5F", u"kx-r5FSi", u"snc-df40n",
          u"snc-df70n", u"snc-p5", u"snc-df40p", u"kx-r3", u"kxp1", u"axis-241q", u"axis-241qa", u"kx-r6"},
         u"unknown"},
        {"drive type",
         nvrxml_drive_type_name,
         nvrxml_drive_type_index,
         {u"unknown", u"norootdir", u"removable", u"fixed", u"network", u"cdrom", u"ramdisk"},
         u"unknown"},
        {"sensor state",
         nvrxml_sensor_state_name,
         nvrxml_sensor_state_index,
         {u"dontcare", u"off", u"off-on", u"on", u"on-off", u"link"},
         u"dontcare"},
        {"camera status",
         nvrxml_camera_status_name,
         nvrxml_camera_status_index,
         {u"unknown", u"error", u"disconnected", u"idle", u"starting", u"monitoring", u"recording",
          u"disabled"},
         u"unknown"},
        {"event code",
         nvrxml_event_code_name,
         nvrxml_event_code_index,
         {u"XXXX", u"NVRR", u"NVRA", u"SENS", u"MOTN", u"OPER", u"RECD", u"FILE", u"USER", u"DISK",
          u"DNOT", u"DTHR", u"DLIM", u"DELE", u"COMM", u"RFCH", u"NDMF", u"NDAF", u"COMA", u"RCNT"},
         u"XXXX"},
    };
}

TEST(DocumentNames, EveryTableMapsBothWays) {
    for (const Table& t : tables()) {
        SCOPED_TRACE(t.what);
        for (uint32_t i = 0; i < t.names.size(); ++i) {
            EXPECT_EQ(std::u16string(t.name(i)), t.names[i]) << i;
            // Going back from the name also proves that no earlier entry has the same name.
            EXPECT_EQ(t.index(t.names[i]), i) << i;
        }
        // One past the last expected name must already be out of range. With the loop above this
        // pins the length, so a name added to the program's table fails here until the list has it
        // too.
        EXPECT_EQ(std::u16string(t.name(uint32_t(t.names.size()))), t.out_of_range);
        // The largest value would look like -1 to a signed range check and slip under it.
        EXPECT_EQ(std::u16string(t.name(0xFFFFFFFFu)), t.out_of_range);
        // A failed lookup gives 0, the same number as the first name, so a caller cannot tell "not
        // found" from that name by the result.
        EXPECT_EQ(t.index(u"no-such-name"), 0u);
        EXPECT_EQ(t.index(u""), 0u);
    }
}

TEST(DocumentNames, CamsvrTypeNamesAndFamiliesFollowTheTable) {
    // Ties the enum constants to the names, which the table test does not do: it knows bare
    // positions.
    const struct {
        NvrCamsvrType type;
        const char16_t* name;
    } named[] = {
        {NVR_CAMSVR_TYPE_UNKNOWN, u"unknown"},
        {NVR_CAMSVR_TYPE_KX_R1, u"kx-r1"},
        {NVR_CAMSVR_TYPE_KXP2, u"kxp2"},
        {NVR_CAMSVR_TYPE_KXP5, u"kxp5"},
        {NVR_CAMSVR_TYPE_KX_R5, u"kx-r5"},
        {NVR_CAMSVR_TYPE_KX_R5F, u"kx-r5F"},
        {NVR_CAMSVR_TYPE_KX_R5FSI, u"kx-r5FSi"},
        {NVR_CAMSVR_TYPE_SNC_DF40N, u"snc-df40n"},
        {NVR_CAMSVR_TYPE_SNC_DF70N, u"snc-df70n"},
        {NVR_CAMSVR_TYPE_SNC_P5, u"snc-p5"},
        {NVR_CAMSVR_TYPE_SNC_DF40P, u"snc-df40p"},
        {NVR_CAMSVR_TYPE_KX_R3, u"kx-r3"},
        {NVR_CAMSVR_TYPE_KXP1, u"kxp1"},
        {NVR_CAMSVR_TYPE_AXIS_241Q, u"axis-241q"},
        {NVR_CAMSVR_TYPE_AXIS_241QA, u"axis-241qa"},
        {NVR_CAMSVR_TYPE_KX_R6, u"kx-r6"},
    };
    // A model added to the enum without a row here stops the test, so its family answers cannot go
    // unchecked.
    ASSERT_EQ(std::size(named), size_t{kNvrCamsvrTypes});
    for (const auto& n : named) {
        const std::u16string name = n.name;
        // Copying unit by unit to char works because the model names are plain ASCII.
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(nvrxml_camsvr_type_index(name), uint32_t(n.type));
        // The families by the models' names: Sony "snc-", Axis "axis-", the maker's
        // KX-R3 forms, and the models with sound.
        EXPECT_EQ(nvrxml_camsvr_is_sony(n.type), name.starts_with(u"snc-"));
        EXPECT_EQ(nvrxml_camsvr_is_axis(n.type), name.starts_with(u"axis-"));
        EXPECT_EQ(nvrxml_camsvr_is_kx_r3_or_r6(n.type), name == u"kx-r3" || name == u"kx-r6");
        // Sound does not follow the name's prefix: "kx-r5" and "kx-r5FSi" have it, "kx-r5F" does
        // not.
        EXPECT_EQ(nvrxml_camsvr_has_audio(n.type),
                  name == u"kx-r5" || name == u"kx-r5FSi" || name == u"kx-r3" || name == u"kx-r6");
    }
    // The count is one past the last model; the family functions must answer false for it.
    EXPECT_FALSE(nvrxml_camsvr_is_sony(kNvrCamsvrTypes));
    EXPECT_FALSE(nvrxml_camsvr_has_audio(kNvrCamsvrTypes));
}

TEST(DocumentNames, ExactTablesRefuseCaseAndPrefixVariants) {
    EXPECT_EQ(nvrxml_camera_status_index(u"Recording"), 0u);
    // A beginning of a name is not enough, although "recording" would match it as a prefix.
    EXPECT_EQ(nvrxml_camera_status_index(u"record"), 0u);
    // Case carries meaning in these names, so "kx-r5f" is neither "kx-r5F" nor a longer form of
    // "kx-r5".
    EXPECT_EQ(nvrxml_camsvr_type_index(u"kx-r5f"), 0u);
    EXPECT_EQ(nvrxml_camsvr_type_index(u"KX-R5FSI"), 0u);
    EXPECT_EQ(nvrxml_sensor_state_index(u"ON"), 0u);
    EXPECT_EQ(nvrxml_doctype_index(u"File"), 0u);
    EXPECT_EQ(nvrxml_action_index(u"Add"), 0u);
}

TEST(DocumentNames, EventCodesIgnoreCaseButXXXXIsUnknown) {
    EXPECT_EQ(nvrxml_event_code_index(u"motn"), uint32_t(NVR_EVENT_MOTN));
    EXPECT_EQ(nvrxml_event_code_index(u"RcNt"), uint32_t(NVR_EVENT_RCNT));
    // The result is 0 whether the name is found at position 0 or refused, so "XXXX" means unknown
    // either way.
    EXPECT_EQ(nvrxml_event_code_index(u"XXXX"), 0u);
    // The whole text is compared, not just the four characters of a code.
    EXPECT_EQ(nvrxml_event_code_index(u"MOTN1"), 0u);
}

TEST(DocumentNames, ResultCodesMapBothWays) {
    struct Row {
        uint32_t code;
        const char* name;
        const char* message;
    };
    const Row rows[] = {
        {0, "success", "Success"},
        {1, "err_camera_noexists", "The camera does not exist"},
        {2, "err_camera_noallowed", "The camera settings do not permit operator triggered recording"},
        {3, "err_access_denied", "You do not have permission to perform this operation"},
        {4, "err_camsvr_exists", "The camera server already exists"},
        {5, "err_camsvr_noexists", "The camera server does not exist"},
        {6, "err_camsvr_badname", "The name supplied for the camera server is invalid"},
        {7, "err_camsvr_cannotdelete", "The camera server cannot be deleted"},
        {8, "err_camsvr_nocameras", "The camera server has no cameras attached"},
        {9, "err_camera_exists", "The camera already exists"},
        {10, "err_camera_invaliddir", "The selected directory is invalid"},
        {11, "err_day_exists", "The requested day already exists"},
        {12, "err_day_noexists", "The requested day does not exist"},
        {13, "err_day_cannotdelete", "The requested day cannot be deleted"},
        {14, "err_camera_commerror",
         "Unable to establish connection to camera server for operator triggered recording"},
        {15, "err_camera_in_preset", "Different camera in preset"},
        {16, "err_recording_engine", "Recording Engine error"},
        {17, "err_camsvr_nohostname", "DNS Error"},
    };
    for (const Row& r : rows) {
        ASSERT_NE(RE_Result_Name(r.code), nullptr) << r.code;
        EXPECT_STREQ(RE_Result_Name(r.code), r.name);
        EXPECT_STREQ(RE_Result_Message(r.code), r.message);
        // The lookup takes UTF-16; widening each char is enough for these ASCII names, and length
        // leaves out the terminator.
        std::u16string wide(r.name, r.name + std::char_traits<char>::length(r.name));
        EXPECT_EQ(nvrxml_result_code_index(wide), r.code);
    }
    // 18 is the first code after the table. Here the answer is null, where the other name
    // functions give a placeholder text.
    EXPECT_EQ(RE_Result_Name(18), nullptr);
    EXPECT_EQ(RE_Result_Message(18), nullptr);
    // Not found is 18 rather than 0, because 0 is "success" and an unknown reply must not pass for
    // one.
    EXPECT_EQ(nvrxml_result_code_index(u"err_unknown"), 18u);
    // "Success" is the message of code 0, not its name, and the lookup minds the case.
    EXPECT_EQ(nvrxml_result_code_index(u"Success"), 18u);
}

TEST(DocumentFree, FreesEveryListAndToleratesNull) {
    // A null document is accepted and reported as success, even with the flag that releases the
    // block.
    EXPECT_EQ(nvrxml_free_document(nullptr, 1), 0);
    NvrDocument* doc = nvrxml_alloc_document();
    ASSERT_NE(doc, nullptr);
    // Days with dates and schedules on a top-level camera and a server's camera,
    // and an address list: the leak checker fails the test if any is kept.
    for (NvrCamera* cam : {&doc->cameras[0], &doc->camsvrs[3].cameras[2]}) {
        // Two days for each camera, so the free has to follow next as well as the lists inside a
        // day.
        for (int d = 0; d < 2; ++d) {
            auto* day = static_cast<NvrDay*>(calloc(1, sizeof(NvrDay)));
            day->dates = static_cast<NvrDate*>(calloc(1, sizeof(NvrDate)));
            day->schedules = static_cast<NvrSchedule*>(calloc(1, sizeof(NvrSchedule)));
            day->next = cam->days;
            cam->days = day;
        }
    }
    doc->general.camip_list = static_cast<NvrCamIpEntry*>(calloc(1, sizeof(NvrCamIpEntry)));
    // With 0 the lists go but the block stays, which is why doc can still be read on the next
    // lines.
    EXPECT_EQ(nvrxml_free_document(doc, 0), 0);
    EXPECT_EQ(doc->cameras[0].days, nullptr);
    EXPECT_EQ(doc->general.camip_list, nullptr);
    // The second call finds null lists, so nothing is freed twice; with 1 the block goes too, and
    // doc must not be used after it.
    EXPECT_EQ(nvrxml_free_document(doc, 1), 0);

    // A camera allocated by itself, outside a document and without days, is released by the same
    // flag.
    auto* lone = static_cast<NvrCamera*>(calloc(1, sizeof(NvrCamera)));
    nvrxml_free_camera(lone, 1);
}

}  // namespace
