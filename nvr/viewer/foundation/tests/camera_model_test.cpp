// Camera generations by type code and model name, the firmware test, the
// camera-control globals and the event code index.
#include "nvr/viewer/foundation/nvr_camera_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "nvr/lib/recording/document/document.h"

// Checks camera classification by type code, model name and firmware, then the shared control
// owner and the event code lookup. Most tests run a table of inputs with expected answers and
// print the input when a row fails. The control owner is global state, so its test expects it to
// be unset at the start and clears it again at the end.
TEST(CameraModel, TypeTestsFollowTheTypeTable) {
    // The codes by the document library's names, so the two tables cannot drift apart.
    auto code = [](std::u16string_view name) {
        for (uint32_t i = 0; i < kNvrCamsvrTypes; ++i)
            if (nvrxml_camsvr_type_name(i) == name) return i;
        // An unknown name records a failure without stopping the test, and the 0 returned lets the
        // remaining comparisons run.
        ADD_FAILURE() << "no type";
        return 0u;
    };
    EXPECT_EQ(code(u"kx-r5"), uint32_t(NVR_CAMSVR_TYPE_KX_R5));
    EXPECT_EQ(code(u"kx-r5F"), uint32_t(NVR_CAMSVR_TYPE_KX_R5F));
    EXPECT_EQ(code(u"kx-r5FSi"), uint32_t(NVR_CAMSVR_TYPE_KX_R5FSI));
    EXPECT_EQ(code(u"kx-r3"), uint32_t(NVR_CAMSVR_TYPE_KX_R3));
    EXPECT_EQ(code(u"kx-r6"), uint32_t(NVR_CAMSVR_TYPE_KX_R6));

    // Each test's set of codes, checked over every code and one beyond the table.
    struct Case {
        bool (*test)(uint32_t);
        const char* name;
        std::vector<uint32_t> codes;
    } cases[] = {
        {IsKxR5CameraType, "IsKxR5CameraType", {4, 5, 6}},
        {IsKxR5OrNewerCameraType, "IsKxR5OrNewerCameraType", {4, 5, 6, 11, 15}},
        {IsKxR3CameraType, "IsKxR3CameraType", {11}},
        {IsKxR3OrR61CameraType, "IsKxR3OrR61CameraType", {11, 15}},
        {IsAudioCameraType, "IsAudioCameraType", {4, 6, 11, 15}},
        {IsR61CameraType, "IsR61CameraType", {15}},
    };
    for (const Case& c : cases) {
        for (uint32_t type = 0; type <= kNvrCamsvrTypes; ++type) {
            // Codes absent from a list must answer false, so adding a type to one of the functions
            // fails here until its list is extended too.
            const bool want = std::find(c.codes.begin(), c.codes.end(), type) != c.codes.end();
            EXPECT_EQ(c.test(type), want) << c.name << "(" << type << ")";
        }
    }
}

// Rows come in near pairs that pin the prefixes: "KX-R5F" is not newer but "KX-R5Fi" is, "R610X"
// counts as R61, and "kx-r6" fails every test that "KX-R6" passes. "TQ004" and "KX-R9" are later
// than R3 without being R3 or R61. An empty model fails everything.
TEST(CameraModel, ModelNamePrefixesAreCaseSensitive) {
    struct Case {
        std::u16string model;
        bool newer, r3_or_r61, r61, r3_or_later, tq004_or_later;
    } cases[] = {
        {u"KX-R5i", true, false, false, false, false},
        {u"KX-R5iR", true, false, false, false, false},
        {u"KX-R5F", false, false, false, false, false},
        {u"KX-R5Fi", true, false, false, false, false},
        {u"KX-R5FSi", true, false, false, false, false},
        {u"KX-R3", true, true, false, true, false},
        {u"R61", true, true, true, true, false},
        {u"R610X", true, true, true, true, false},
        {u"TQ004", true, false, false, true, true},
        {u"KX-R9", true, false, false, true, true},
        {u"KX-R6", true, false, false, true, true},
        {u"kx-r6", false, false, false, false, false},
        {u"KX-R1", false, false, false, false, false},
        {u"", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Narrowed only for the failure message; the models in the table are plain ASCII, so no
        // character is lost.
        const std::string m(c.model.begin(), c.model.end());
        EXPECT_EQ(IsNewerCameraModel(c.model), c.newer) << m;
        EXPECT_EQ(IsKxR3OrR61Model(c.model), c.r3_or_r61) << m;
        EXPECT_EQ(IsR61Model(c.model), c.r61) << m;
        EXPECT_EQ(IsKxR3OrLaterModel(c.model), c.r3_or_later) << m;
        EXPECT_EQ(IsTq004OrLaterModel(c.model), c.tq004_or_later) << m;
    }
}

// The limit is strict, so 1.2.73 itself fails, and earlier parts weigh more: 1.3.0 passes while
// 1.1.99 does not. "2.0" fails for having only two parts, and "1.2.x" for a last part without a
// number, yet "1.2.80b" and the doubled dot in "1..2.74" are accepted. The row with 99999999999
// covers a part too large for 32 bits. "KX-R5Fi" fails even with 2.0.0.
TEST(CameraModel, KxR5iNeedsFirmwareAbove1_2_73) {
    struct Case {
        std::u16string model, firmware;
        bool want;
    } cases[] = {
        {u"KX-R5i", u"1.2.74", true},   {u"KX-R5i", u"1.2.73", false}, {u"KX-R5i", u"2.0", false},
        {u"KX-R5i", u"0.9.9", false},   {u"KX-R5iR", u"2.0.0", true},  {u"KX-R5i", u"1.3.0", true},
        {u"KX-R5i", u"1.1.99", false},  {u"KX-R5i", u"1.2.80b", true}, {u"KX-R5i", u"1.2.x", false},
        {u"KX-R5i", u"1..2.74", true},  {u"KX-R5i", u"", false},       {u"KX-R5Fi", u"2.0.0", false},
        {u"KX-R5i", u"99999999999.0.0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsKxR5iWithNewFirmware(c.model, c.firmware), c.want)
            << std::string(c.model.begin(), c.model.end()) << " " << std::string(c.firmware.begin(), c.firmware.end());
    }
}

TEST(CameraModel, ControlGlobalsAreSharedBetweenThreads) {
    // Relies on nothing run earlier in this process having left an owner set.
    EXPECT_EQ(GetCameraControlOwner(), NVR_CAMCTRL_OWNER_NONE);
    std::atomic<bool> stop{false};
    // Gives the reader somewhere to store what it reads; the values seen depend on timing, so none
    // is checked.
    std::atomic<int> seen_owner{-1};
    // A camera thread reading while the UI thread writes.
    std::thread reader([&] {
        while (!stop) seen_owner = GetCameraControlOwner();
    });
    // The last pass has i = 999, which is odd, so the add-camera owner is the final value expected
    // after the join.
    for (int i = 0; i < 1000; ++i)
        SetCameraControlOwner(i % 2 ? NVR_CAMCTRL_OWNER_ADD_CAMERA : NVR_CAMCTRL_OWNER_MAIN_VIEW);
    // The flag must be set before join, or the reader would loop forever; destroying the thread
    // without joining would end the program.
    stop = true;
    reader.join();
    EXPECT_EQ(GetCameraControlOwner(), NVR_CAMCTRL_OWNER_ADD_CAMERA);
    // Restores the unset owner for tests that run later in the same process.
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_NONE);
}

// Index 1 is the answer for whatever is not recognised: unknown names, lower case, a last digit of
// 2, a missing or extra digit, and the empty string. For known codes the last digit matters:
// "RCNT0" gives 38 and "RCNT1" gives 39.
TEST(CameraModel, EventCodeIndex) {
    struct Case {
        const char* code;
        int index;
    } cases[] = {
        {"MOTN1", 9},  {"RCNT0", 38}, {"RCNT1", 39}, {"NVRR0", 2}, {"NVRA1", 5}, {"motn1", 1},
        {"XXXX0", 1},  {"XXXX1", 1},  {"MOTN2", 1},  {"MOTN", 1},  {"MOTN10", 1}, {"", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(EventCodeToIndex(c.code), c.index) << c.code;
}
