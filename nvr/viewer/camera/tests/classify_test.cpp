// The four classifications, each against its own table, and the agreement of
// the camera type numbers with the camera-server type table (`NvrCamsvrType`).
#include <gtest/gtest.h>

#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/tests/utf_text.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "platform/text/utf.h"

namespace {

using kxc_testing::narrow;

// The whole name is matched here, without cutting a version: "KX-R5i 2.1" falls to 11, the same
// number as an empty or unknown model. Case matters for some names only: "kx-r5i" is still 4, but
// "tq004" drops from 15 to 11. Names starting with AXIS give 13 unless they are the 241QA, which
// gives 14.
TEST(CameraClassification, CameraTypeFromModel) {
    const std::pair<std::u16string_view, int32_t> rows[] = {
        {u"KX-R1", 1},      {u"kx-r1r", 1},     {u"KXP2", 2},        {u"KXP5", 3},       {u"KX-R5i", 4},
        {u"kx-r5i", 4},     {u"KX-R5iR", 4},    {u"KX-R5Fi", 5},     {u"KX-R5FSi", 6},   {u"SNC-DF40N", 7},
        {u"SNC-DF70N", 8},  {u"SNC-P5", 9},     {u"snc-rz30", 9},    {u"SNC-DF40P", 10}, {u"KX-R3", 11},
        {u"R61-A", 11},     {u"r61", 11},       {u"KXP1", 12},       {u"TQ004", 15},     {u"TQ004B", 15},
        {u"tq004", 11},     {u"KX-R9x", 15},    {u"KX-R6", 15},      {u"KX-R5i 2.1", 11}, {u"", 11},
        {u"AXIS 241Q", 13}, {u"axis 241qa", 14}, {u"AXIS M1031", 13}, {u"AXI", 11}, {u"Unknown", 11},
    };
    for (const auto& [model, type] : rows)
        EXPECT_EQ(static_cast<int32_t>(KXC_CameraTypeFromModel(model)), type) << narrow(model);
}

// Here the version after the blank is dropped first, so "KX-R5i 2.10" gives 4 where the plain
// model lookup would not know it. AXIS names need the word after their blank: "AXIS 241QA" must
// still give 14, not 13.
TEST(CameraClassification, CameraTypeOfServerCutsAtBlankAndKnowsAxis) {
    const std::pair<std::u16string_view, int32_t> rows[] = {
        {u"KX-R5i 2.10", 4}, {u"kx-r5i v2", 4},     {u"AXIS 241QA", 14}, {u"axis 241qa", 14},
        {u"AXIS 241Q", 13},  {u"AXIS 2400+", 13},   {u"axis m1031", 13}, {u"SNC-P5 1.20", 9},
        {u"TQ004 x", 15},    {u"R61 something", 11},
    };
    for (const auto& [model, type] : rows) {
        KXC_CameraServerInfo s;
        s.server_model = std::u16string(model);
        EXPECT_EQ(static_cast<int32_t>(KXC_CameraTypeOfServer(s, true)), type) << narrow(model);
        // With false as the second argument the model no longer matters, even when it is a known
        // one.
        EXPECT_EQ(KXC_CameraTypeOfServer(s, false), KXC_CameraType::NotConnected) << narrow(model);
    }
}

// Head classes are numbered apart from the camera types: "SNC-DF70N" is type 8 but head class 7.
// "(none)" has a class of its own, 3, while "(unknown)" and an empty name share 4 with the KX-R3
// heads.
TEST(CameraClassification, HeadClassFromHeadModel) {
    const std::pair<std::u16string_view, int32_t> rows[] = {
        {u"Halvi KH-1", 1},     {u"halvi kx-r5fi", 1}, {u"Halvi KX-R5i", 1}, {u"Halvi KX-R3", 4},
        {u"Halvi R61x", 4},     {u"halvi r61x", 4},    {u"Halvi TQ004", 5},  {u"Halvi KX-R6", 5},
        {u"(none)", 3},         {u"SNC-DF40P", 7},     {u"SNC-DF70N", 7},    {u"SNC-P5", 6},
        {u"snc-rz30", 6},       {u"AXIS 241QA", 8},    {u"AXIS 211", 8},     {u"(unknown)", 4},
        {u"", 4},
    };
    for (const auto& [model, cls] : rows)
        EXPECT_EQ(static_cast<int32_t>(KXC_HeadClassFromModel(model)), cls) << narrow(model);
}

// The two modes part only where the model is not recognized. With the check on, such a model gets
// 4; with it skipped, a name starting with SNC gets 6 and others get 1. Case counts here: "kx-r1"
// gives 4 when checked, although the camera type lookup accepts lower case. A version after the
// model does no harm, as "KX-R1 2.0" shows.
TEST(CameraClassification, ServerClassWithAndWithoutModelCheck) {
    struct Row {
        std::u16string_view model;
        int32_t checked;  // SkipModelCheck 0
        int32_t skipped;  // SkipModelCheck 1
        // True in exactly the rows of class 5; the caller then has to overwrite the head classes,
        // which the next test checks.
        bool head_class_5;
    };
    const Row rows[] = {
        {u"KX-R1 2.0", 1, 1, false}, {u"KXP1", 1, 1, false},       {u"KX-R5i", 1, 1, false},
        {u"KX-R5iR", 1, 1, false},   {u"KX-R3", 4, 4, false},      {u"R61", 4, 4, false},
        {u"KX-R5FSi", 2, 2, false},  {u"KX-R5Fi", 2, 2, false},    {u"SNC-P5", 6, 6, false},
        {u"SNC-DF40N", 7, 7, false}, {u"SNC-DF40P", 7, 7, false},  {u"SNC-DF70N", 4, 6, false},
        {u"SNC-RZ30", 4, 6, false},  {u"SNCX", 4, 6, false},       {u"AXIS 241QA", 8, 8, false},
        {u"AXIS M1031", 8, 8, false}, {u"TQ004", 5, 5, true},      {u"KX-R9", 5, 5, true},
        {u"KX-R6 1.0", 5, 5, true},  {u"kx-r1", 4, 1, false},      {u"Other", 4, 1, false},
    };
    for (const Row& row : rows) {
        const KXC_ServerClassResult checked = KXC_ServerClassFromModel(row.model, 0);
        const KXC_ServerClassResult skipped = KXC_ServerClassFromModel(row.model, 1);
        EXPECT_EQ(checked.server_class, row.checked) << narrow(row.model);
        EXPECT_EQ(skipped.server_class, row.skipped) << narrow(row.model);
        // The flag is compared for the checked result alone.
        EXPECT_EQ(checked.sets_head_class_5, row.head_class_5) << narrow(row.model);
    }
}

// The steps build on each other: record and own carry their state from one call to the next, so
// their order matters.
TEST(CameraClassification, GetServerClassUsesTheHeadClassForAnEmptyModel) {
    KXC_CameraServerInfo own;
    KXC_CameraServerInfo record;
    EXPECT_EQ(KXC_GetServerClass(record, own, 0), 1);  // fresh: head class 1

    // Selects camera 2, which sits at index 1. Its class 3 differs from the fresh value 1, so the
    // result shows which entry was used.
    record.selected_camera = 2;
    record.multiplexed = 1;
    record.cameras[1].camera_id = 2;
    record.cameras[1].present = 1;
    record.cameras[1].head_class = 3;
    EXPECT_EQ(KXC_GetServerClass(record, own, 0), 3);
    EXPECT_EQ(own.selected_camera, 2);  // the own copy was refreshed

    record.selected_camera = -1;  // ended session: the first record
    // Again a value not used so far, so a result left over from camera 2 would show as 3.
    record.cameras[0].head_class = 6;
    EXPECT_EQ(KXC_GetServerClass(record, own, 0), 6);

    // Once a model is set it wins over the head class: the result is 5, not the 6 stored just
    // above.
    record.server_model = u"KX-R6";
    EXPECT_EQ(KXC_GetServerClass(record, own, 0), 5);
    // Class 5 is also written to every camera entry, in the record and in the own copy, replacing
    // the 3 and 6 set earlier. The call therefore changes both arguments.
    for (const KXC_CameraInfo& c : record.cameras) EXPECT_EQ(c.head_class, 5);
    for (const KXC_CameraInfo& c : own.cameras) EXPECT_EQ(c.head_class, 5);
}

TEST(CameraClassification, BacklightKindAndNewProtocol) {
    // Runs through all 16 type numbers, 0 for not connected included, so a type missing from the
    // function's own cases shows up here.
    for (int32_t type = 0; type <= 15; ++type) {
        const auto t = static_cast<KXC_CameraType>(type);
        const int32_t expected = (type == 0 || type == 4 || type == 5 || type == 6 || type == 11) ? 4
                                 : type == 15                                                  ? 7
                                                                                               : 2;
        EXPECT_EQ(KXC_BacklightControlKind(t), expected) << type;
        EXPECT_EQ(KXC_IsNewProtocolCamera(t), type == 15) << type;
    }
}

// The numbers must agree, not the names: KX_R5i stands against KX_R5, and Protocol2008 against
// KX_R6. Renumbering one enum alone breaks the match.
TEST(CameraClassification, TypeNumbersAreTheDocumentsCamsvrTypes) {
    const std::pair<KXC_CameraType, NvrCamsvrType> rows[] = {
        {KXC_CameraType::NotConnected, NVR_CAMSVR_TYPE_UNKNOWN},
        {KXC_CameraType::KX_R1, NVR_CAMSVR_TYPE_KX_R1},
        {KXC_CameraType::KXP2, NVR_CAMSVR_TYPE_KXP2},
        {KXC_CameraType::KXP5, NVR_CAMSVR_TYPE_KXP5},
        {KXC_CameraType::KX_R5i, NVR_CAMSVR_TYPE_KX_R5},
        {KXC_CameraType::KX_R5Fi, NVR_CAMSVR_TYPE_KX_R5F},
        {KXC_CameraType::KX_R5FSi, NVR_CAMSVR_TYPE_KX_R5FSI},
        {KXC_CameraType::SNC_DF40N, NVR_CAMSVR_TYPE_SNC_DF40N},
        {KXC_CameraType::SNC_DF70N, NVR_CAMSVR_TYPE_SNC_DF70N},
        {KXC_CameraType::SNC_P5, NVR_CAMSVR_TYPE_SNC_P5},
        {KXC_CameraType::SNC_DF40P, NVR_CAMSVR_TYPE_SNC_DF40P},
        {KXC_CameraType::KX_R3, NVR_CAMSVR_TYPE_KX_R3},
        {KXC_CameraType::KXP1, NVR_CAMSVR_TYPE_KXP1},
        {KXC_CameraType::AXIS_241Q, NVR_CAMSVR_TYPE_AXIS_241Q},
        {KXC_CameraType::AXIS_241QA, NVR_CAMSVR_TYPE_AXIS_241QA},
        {KXC_CameraType::Protocol2008, NVR_CAMSVR_TYPE_KX_R6},
    };
    // Ties the row count to the model's own count, so a type added there fails here until it gets
    // a row.
    EXPECT_EQ(std::size(rows), size_t{kNvrCamsvrTypes});
    // Both sides are cast because they are different enum types.
    for (const auto& [ours, model] : rows) EXPECT_EQ(static_cast<int32_t>(ours), static_cast<int32_t>(model));
}

}  // namespace
