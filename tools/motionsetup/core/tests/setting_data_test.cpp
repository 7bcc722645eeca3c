// The setting protocol's values and data sets as MotionSetup reads and writes them, the reply
// check of its commands and the splitting of long requests; no camera needed.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tools/motionsetup/core/data/ms_setup_data.h"
#include "tools/motionsetup/core/setting/ms_kxs_commands.h"
#include "tools/motionsetup/core/setting/ms_kxs_data.h"
#include "tools/motionsetup/core/setting/ms_kxs_data_sets.h"

namespace {

TEST(MsKxsData, TypesDecimalsAndTokens) {
    const struct {
        const char* type;
        bool constant;
    } types[] = {{"const", true},       {"Const", true},     {"INT(3,3)", true},  {"int(0,10)", false},
                 {"fixed(1.5,1.50)", true}, {"fixed(1.5,1.6)", false}, {"int(,3)", false}, {"", false},
                 {"int(3,3", false},    {"bool", false}};
    // A type is constant when it is the word const in either case, or a complete range whose ends
    // are equal as numbers: 1.5 and 1.50 count as equal. A missing end or bracket makes it not
    // constant.
    for (const auto& t : types) EXPECT_EQ(MS_IsConstantType(t.type), t.constant) << t.type;

    const struct {
        const char* text;
        int32_t value;
    } decimals[] = {{"0.50", 50}, {"-0.50", -50}, {"0.5", 50}, {"12.5", 1250}, {"12", 1200},
                    {"-12.345", -1234}, {"99999999999", INT32_MAX}, {"-99999999999.9", INT32_MIN}, {"x", 0}};
    // Values are kept as whole hundredths: "12.5" gives 1250, and the third decimal of "-12.345"
    // is dropped to give -1234. Numbers too large stop at the 32-bit limits, and text that is no
    // number gives 0.
    for (const auto& d : decimals) EXPECT_EQ(MS_ParseDecimal(d.text, 2), d.value) << d.text;

    const struct {
        const char* text;
        std::vector<std::string> tokens;
    } cuts[] = {{"a:b", {"a", "b"}}, {"a::b", {"a", "", "b"}}, {"a:", {"a"}}, {":a", {"", "a"}}, {"", {}}};
    for (const auto& c : cuts) {
        // An empty token between or before separators is kept, because position decides the
        // meaning of a field. A separator at the very end adds none.
        CStringTokenizer t(c.text, ":");
        std::vector<std::string> got;
        std::string token;
        while (t.NextToken(&token)) got.push_back(token);
        EXPECT_EQ(got, c.tokens) << c.text;
    }
}

TEST(MsKxsData, ValuesParseAndFormat) {
    CQVKXSDataStr name("oi11");
    // Parse returns 0 when the line belongs to another item, so a caller can offer the same line
    // to the next one.
    EXPECT_EQ(name.Parse("oi21-0=x"), 0);
    EXPECT_EQ(name.Parse("oi11-0=Front+door%20%E2%82%AC%zz"), 1);
    EXPECT_EQ(name.value(), "Front door \xE2\x82\xAC%zz");  // a bad escape stays text
    std::string item;
    name.Format(&item);
    // Format writes the bare name without an index. The "%" left over from the bad escape is
    // itself encoded as %25, so the text would read back the same.
    EXPECT_EQ(item, "oi11=Front+door+%E2%82%AC%25zz");
    name.Set("a~b*-.@_:");
    name.Format(&item);
    EXPECT_EQ(item, "oi11=a%7Eb*-.@_%3A");  // "~" is encoded, unlike Python's quote_plus

    CQVKXSDataInt number("ra04");
    EXPECT_EQ(number.Parse("ra04"), 1);  // no "=": present, value unchanged
    EXPECT_TRUE(number.present());
    EXPECT_EQ(number.value(), 0);
    EXPECT_EQ(number.Parse("ra04=99999999999"), 1);
    EXPECT_EQ(number.value(), INT32_MAX);

    CQVKXSDataFloat pan("ea04", 2);
    pan.Set(-50);
    pan.Format(&item);
    // -50 hundredths must keep its sign although the whole part is zero; dividing the integer
    // alone would give 0 and lose it.
    EXPECT_EQ(item, "ea04=-0.500000");

    CQVKXSDataInts rate("oc08", 1);
    // 1 here means only that the line was recognised by its name. An index out of range or missing
    // leaves the elements untouched, as the check of present() shows.
    EXPECT_EQ(rate.Parse("oc08-5=100"), 1);  // used up, element 5 does not exist
    EXPECT_EQ(rate.Parse("oc08-=100"), 1);
    EXPECT_FALSE(rate.at(0)->present());
    EXPECT_EQ(rate.Parse("oc08-0=150"), 1);
    EXPECT_EQ(rate.at(0)->value(), 150);
    rate.FormatElement(&item, 0);
    EXPECT_EQ(item, "oc08-0=150");
    // With no elements the name is empty too, so nothing is asked for.
    CQVKXSDataInts none("ea00", 0);
    none.GetName(&item);
    EXPECT_EQ(item, "");
}

TEST(MsKxsData, AreaTexts) {
    // Each expected area starts from these defaults and sets only what the text changes. Written
    // out, they are 0:0:0:80:60:20:120:0.
    const CAreaData def;
    const struct {
        const char* text;
        CAreaData want;
    } cases[] = {
        {"1:10:5:30:20:128:40:15", [] { CAreaData a; a.enabled = 1, a.left = 10, a.top = 5, a.right = 30, a.bottom = 20, a.level = 128, a.size = 40, a.duration = 15; return a; }()},
        {"1:10:5:30", def},
        {"1:30:5:10:20:0:40:99", [] { CAreaData a; a.enabled = 1, a.level = 1, a.size = 40, a.duration = 50; return a; }()},
        {"::::::::", def},  // nine tokens
        {"2:::::300::-3", [] { CAreaData a; a.level = 256; return a; }()},
        // Camera values beyond 32 bits saturate; the size stays as the camera gave it.
        {"1:-99999999999:0:99999999999:60:20:99999999999:0",
         [] { CAreaData a; a.enabled = 1, a.left = INT32_MIN, a.right = INT32_MAX, a.size = INT32_MAX; return a; }()},
    };
    // Bad fields are mended one by one. In "1:30:5:10:20:0:40:99" left 30 lies beyond right 10, so
    // all four edges return to their defaults, while level 0 becomes 1 and duration 99 becomes 50.
    // In "2:::::300::-3" the enabled value 2 falls back to 0, level 300 becomes 256 and duration
    // -3 becomes 0. With only four fields the whole area is the default.
    for (const auto& c : cases) EXPECT_EQ(MS_AreaFromText(c.text), c.want) << c.text;
    // The text has plain colons here; they become %3A only when the item is formatted for a
    // request.
    EXPECT_EQ(MS_AreaToText(cases[0].want), "1:10:5:30:20:128:40:15");
}

TEST(MsKxsData, ParametersBothWays) {
    CQVKXSDataGetCdParamsV2 read(false);
    EXPECT_EQ(read.NameList(), "oa00,oc08,oc00,oi10,oi20,oi30,oi40,oi11,oi21,oi31,oi41");
    // Colons are accepted both escaped and plain. The oi30 line has too few fields and the oi40
    // line holds values beyond 32 bits.
    for (const char* line : {"oa00=1", "oc00-0=21", "oi10-0=1%3A10%3A5%3A30%3A20%3A128%3A40%3A15", "oi21-0=Back+yard",
                             "oi30-0=1%3A10%3A5%3A30", "oi40-0=1:0:0:99999999999:99999999999:1:99999999999:0"})
        EXPECT_EQ(read.Parse(line), 1) << line;
    const CKxsData data = read.ToKxsData();
    const CParameterData& set = data.Set(0);
    EXPECT_EQ(data.md_enabled, 1);
    EXPECT_EQ(set.frame_rate_on, 0);  // no oc08: off with 300
    EXPECT_EQ(set.frame_rate, 300);
    EXPECT_EQ(set.preset, 0);  // 21 is not a preset of the tool
    EXPECT_EQ(set.areas[0].right, 30);
    EXPECT_EQ(set.areas[1].name, u"Back yard");
    EXPECT_EQ(set.areas[2], CAreaData());
    EXPECT_EQ(set.areas[3].size, INT32_MAX);

    // Huge camera areas through the data object: its arithmetic stays in range.
    CMotionSetupData object;
    object.LoadParameters(data);
    // The fourth area reaches from 0 to 2147483647 both ways. A width times height taken in 32
    // bits would overflow, and a negative size would reveal it.
    EXPECT_GE(object.GetAreaSize(4), 0);

    CQVKXSDataSetCdParamsV2 write(true);
    write.FromKxsData(data);
    // Writing does not simply repeat what was read: the rate is sent as 0 because it is off,
    // although 300 is kept in the data, and the unknown preset 21 goes out as 0. The oi12 to oi42
    // names are sent empty without having been in the read list.
    EXPECT_EQ(write.WriteText(),
              "oa00=1&oc08-0=0&oc00-0=0&oi10-0=1%3A10%3A5%3A30%3A20%3A128%3A40%3A15&oi20-0=0%3A0%3A0%3A80%3A60%3A20%3A120%3A0"
              "&oi30-0=0%3A0%3A0%3A80%3A60%3A20%3A120%3A0&oi40-0=1%3A0%3A0%3A2147483647%3A2147483647%3A1%3A2147483647%3A0"
              "&oi11-0=&oi21-0=Back+yard&oi31-0=&oi41-0=&oi12-0=&oi22-0=&oi32-0=&oi42-0=");
}

TEST(MsKxsData, PresetsCapabilitiesAndTheirCaps) {
    CQVKXSDataGetServerInfo info;
    EXPECT_EQ(info.NameList(), "ra00,ra01,ra03,ra04");
    // Until ra04 has been read there are no presets. After that the camera's number is kept within
    // 0 to 20, so 500 gives 20 and -3 gives 0.
    EXPECT_EQ(info.PresetCount(), 0);
    (void)info.Parse("ra04=500");
    EXPECT_EQ(info.PresetCount(), 20);
    (void)info.Parse("ra04=-3");
    EXPECT_EQ(info.PresetCount(), 0);

    CQVKXSDataGetPresetLists none(0, false);
    EXPECT_EQ(none.NameList(), "");
    CQVKXSDataGetPresetLists lists(2, true);
    // With true the list includes ea02, which the client's opening reads do not ask for.
    EXPECT_EQ(lists.NameList(), "ea01,ea02,ea00,ea03,ea04,ea05,ea06,ea07,ea09,ea10");
    // The index counts from 0, so "-1" is the second preset, number 2. Only two presets exist, so
    // "ea03-2" refers to none.
    for (const char* line : {"ea01-1=Gate", "ea03-1=2", "ea04-1=0.50", "ea05-1=-0.50", "ea06-1=12.5", "ea07-1=2",
                             "ea09-1=1", "ea10-1=7", "ea03-2=5"})
        (void)lists.Parse(line);
    const CPresetData p = lists.Preset(1);
    EXPECT_EQ(p.number, 2);
    EXPECT_EQ(p.name, "Gate");
    // The camera number is one higher than the value sent: ea03-1=2 gives 3.
    EXPECT_EQ(p.camera.value, 3);
    // Pan, tilt and zoom are in hundredths, so 0.50 becomes 50 and 12.5 becomes 1250.
    EXPECT_EQ(p.pan.value, 50);
    EXPECT_EQ(p.tilt.value, -50);
    EXPECT_EQ(p.zoom.value, 1250);
    EXPECT_EQ(p.value5.value, 1);
    EXPECT_EQ(p.value6.value, 1);
    EXPECT_EQ(p.value7.value, 7);
    // The first preset received no lines, and present tells that apart from a position of 0.
    EXPECT_FALSE(lists.Preset(0).pan.present);

    CQVKXSDataCheck check;
    // Movement counts as possible until the camera has reported both pan and tilt as constant. The
    // second type decodes to int(5,5), a range with equal ends. Zoom has a type of its own, not
    // received here, so it stays controllable.
    EXPECT_TRUE(check.PanTiltControllable());
    (void)check.Parse("db11-0=const");
    EXPECT_TRUE(check.PanTiltControllable());  // tilt's type missing
    (void)check.Parse("db12=int%285%2C5%29");
    EXPECT_FALSE(check.PanTiltControllable());
    EXPECT_TRUE(check.ZoomControllable());

    CQVKXSDataCheck2 audio;
    // The opposite default from pan and tilt: audio is unusable until the camera's types and
    // values show otherwise.
    EXPECT_FALSE(audio.AudioOutputUsable());
    (void)audio.ParseType("hb10=const");
    (void)audio.ParseType("oj11=int%280%2C1%29");
    (void)audio.ParseValue("hb10=1");
    (void)audio.ParseType("oe00=int%280%2C1%29");
    EXPECT_TRUE(audio.AudioOutputUsable());  // constant, but on
    // No line for hb00 has arrived, so the input stays unusable although the output is ready.
    EXPECT_FALSE(audio.AudioInputUsable());
    EXPECT_TRUE(audio.Oe00Settable());
}

// A command of plain items, for the reply check and the splitting.
class ItemsCommand final : public CQVKXSCommandBase {
  public:
    // The two fixed arguments show up in the start of every request as /admin/ and lg=en.
    explicit ItemsCommand(std::string items) : CQVKXSCommandBase("admin", "en"), items_(std::move(items)) {}
    MS_KxsCommandId id() const override { return MS_KxsCommandId::kSetCdParamV2; }

  protected:
    // Returned unchanged, so a test decides exactly what follows the common start of the request.
    std::string Items() const override { return items_; }

  private:
    std::string items_;
};

TEST(MsKxsCommands, ReplyCheck) {
    const struct {
        int http;
        const char* body;
        int ok, category, code;
    } cases[] = {
        {200, "Status=0\nEND\n", 1, 0, 0},
        {403, "", 0, CQVKXSCommandBase::kErrorHttp, 403},
        {200, "Valoa00=1\n", 0, CQVKXSCommandBase::kErrorNoStatus, 0},
        {200, "", 0, CQVKXSCommandBase::kErrorNoStatus, 0},
        {200, "Status=1\nServerError=5:Conflict+CGI+access\n", 0, CQVKXSCommandBase::kErrorSetting, 100},
        {200, "Status=1\nServerError=3\n", 0, CQVKXSCommandBase::kErrorSetting, 1},
        // A short second line is no server error: nothing is read past it.
        {200, "Status=1\n5\n", 0, CQVKXSCommandBase::kErrorSetting, 1},
        {200, "Status=1\nSettingError=5\n", 0, CQVKXSCommandBase::kErrorSetting, 1},
        // Only "ServerError=" names the server's error, not any twelve characters before a 5.
        {200, "Status=1\nServerError:5\n", 0, CQVKXSCommandBase::kErrorSetting, 1},
    };
    for (const auto& c : cases) {
        // A new command for each row, so an error left by one reply cannot pass for the result of
        // the next.
        ItemsCommand command("pt=1");
        MS_BytesLines body(c.body);
        EXPECT_EQ(command.ParseReplyBody(c.http, body), c.ok) << c.body;
        EXPECT_EQ(command.error_category(), c.category) << c.body;
        // The code depends on the category: an HTTP failure keeps its status, 403 here, while a
        // setting error gives 100 for ServerError=5 and 1 for the other failures listed.
        EXPECT_EQ(command.error_code(), c.code) << c.body;
    }

    CQVKXSCmdCheck2 audio("admin", "en");
    // tl asks for the types of the items and el for their values; the reply marks them with Typ
    // and Val before the name.
    EXPECT_EQ(audio.BuildRequest(), "/admin/-set-?em=1&lg=en&tl=hb10,hb00,oj11,oe00&el=hb10,hb00");
    MS_BytesLines body("Status=1\nTyphb10=const\nValhb10=1\nTypoj11=int%280%2C1%29\n");
    EXPECT_EQ(audio.ParseReplyBody(200, body), 1);  // its status is not checked
    EXPECT_TRUE(audio.data.AudioOutputUsable());

    CQVKXSCmdGetPresetListAndMdParam none("admin", "en", 0, false, true);
    // With no presets the first part of the list is empty, so it opens with a comma, and the
    // parameters are still asked for.
    EXPECT_EQ(none.BuildRequest(),
              "/admin/-set-?em=1&lg=en&el=,oa00,oc08,oc00,oi10,oi20,oi30,oi40,oi11,oi21,oi31,oi41,hp10");
}

TEST(MsKxsCommands, LongRequestsGoInPieces) {
    std::string items;
    // Each item takes 98 characters, so 46 of them make 4508. The changing letter shows up an item
    // that is lost or moved.
    for (int i = 0; items.size() < 4500; ++i) items += "oi11-0=" + std::string(90, 'a' + i % 26) + "&";
    items += "pt=4";
    ItemsCommand command(items);
    const std::string request = command.BuildRequest();
    const auto pieces = CQVKXSSession::SplitRequest(command, request);
    ASSERT_GE(pieces.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // MakeRequest("") is the common start alone. The first piece is held to 2000 characters
        // with its start, the later ones to 2000 beyond the start put before them again.
        EXPECT_LE(pieces[i].size(), i == 0 ? 2000u : 2000u + command.MakeRequest("").size()) << i;
        // rfind with position 0 can match only at the very beginning, so this checks what the
        // piece starts with.
        EXPECT_EQ(pieces[i].rfind("/admin/-set-?em=1&lg=en&", 0), 0u) << i;
        EXPECT_EQ(pieces[i].find("pt=4") != std::string::npos, i + 1 == pieces.size()) << i;
        // Undoes the split: the repeated start is taken off each later piece and the "&" lost at
        // the cut is put back.
        joined += (i ? "&" : "") + (i ? pieces[i].substr(command.MakeRequest("").size()) : pieces[i]);
    }
    EXPECT_EQ(joined, request);  // cut only at "&", nothing lost

    EXPECT_EQ(CQVKXSSession::SplitRequest(command, command.MakeRequest("short")).size(), 1u);
    ItemsCommand unbroken(std::string(2100, 'x'));
    // 2100 characters without a single "&" offer no place to cut, and an empty list tells the
    // caller that the request cannot be sent.
    EXPECT_TRUE(CQVKXSSession::SplitRequest(unbroken, unbroken.BuildRequest()).empty());
}

}  // namespace
