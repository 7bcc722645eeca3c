// The main view's event lists name a camera in the operator's language and
// date a row in the operator's locale.
#include "nvr/viewer/shell/qt/main_view_event_list_host.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QLocale>
#include <ctime>
#include <string>

#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point.h"

namespace {

// Checks two conversions of MainViewEventListHost against small tables: an I/O point to its shown
// name, and a time in seconds to date text. The naming test builds a new host for each language
// id, since the language is fixed at construction. The date test keeps one host and changes Qt's
// default locale around it.
constexpr uint32_t kJapanese = 1041, kEnglish = 1033;

TEST(MainViewEventListHost, CamerasAreNamedByTheLanguage) {
    struct Case {
        uint32_t language;
        const char16_t* name;
        const char16_t* japanese;
        const char16_t* model;
        const char16_t* shown;
    };
    // The language's own name comes first, then the other name; the model is reached only when
    // both are empty, and there "Other" yields an empty string.
    const Case cases[] = {
        {kEnglish, u"Gate", u"門", u"", u"Gate"},   {kJapanese, u"Gate", u"門", u"", u"門"},
        {kJapanese, u"Gate", u"", u"", u"Gate"},    {kEnglish, u"", u"門", u"", u"門"},
        {kEnglish, u"", u"", u"SNC-P5", u"SNC-P5"}, {kEnglish, u"", u"", u"Other", u""},
    };
    for (const Case& c : cases) {
        // Prints the first UTF-16 unit as a number: 38272 for 門, 0 for an empty string.
        SCOPED_TRACE(testing::Message() << c.language << " " << int(c.shown[0]));
        Camera camera;
        camera.SetName(c.name);
        camera.SetJapaneseName(c.japanese);
        camera.SetModelName(c.model);
        MainViewEventListHost host(c.language);
        EXPECT_EQ(host.CameraDisplayName(camera), std::u16string(c.shown));
    }
    // A point that is no camera keeps its own name.
    IoPoint point;
    point.SetName(u"Door");
    point.SetJapaneseName(u"扉");
    EXPECT_EQ(MainViewEventListHost(kJapanese).CameraDisplayName(point), u"Door");
}

TEST(MainViewEventListHost, TheDateIsTheLocalesShortDateThenTheTimeOfDay) {
    const QLocale saved;
    // Midday UTC: the same calendar day in the zones of inhabited places but the furthest.
    const int64_t t = 1205582400;  // 2008-03-15 12:00:00 UTC
    // The expected clock text uses the machine's own zone, so the test doesn't depend on TZ.
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char clock[16] = {};
    ASSERT_GT(std::strftime(clock, sizeof clock, " %H:%M:%S", &tm), 0u);
    const std::u16string time(clock, clock + std::char_traits<char>::length(clock));
    struct Case {
        QLocale locale;
        const char16_t* date;
    };
    const Case cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), u"15.03.08"},
        {QLocale(QLocale::English, QLocale::UnitedStates), u"3/15/08"},
        {QLocale(QLocale::Japanese, QLocale::Japan), u"2008/03/15"},
    };
    // Built before any setDefault, so the host must read the default locale on each call.
    MainViewEventListHost host(kEnglish);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        EXPECT_EQ(host.FormatDateTime(t), std::u16string(c.date) + time);
    }
    // The default locale is process-wide and would leak into later tests.
    QLocale::setDefault(saved);
}

}  // namespace
