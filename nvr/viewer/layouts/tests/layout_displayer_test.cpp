// The layout displayers: which ids a displayer is showing, Release's order (Stop, then the
// most derived destructor), the slate's owning pointer, and the one-layout displayer's answers.
#include "nvr/viewer/layouts/layout_displayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"

namespace {

// Writes down Stop and its own destruction.
class RecordingDisplayer : public LayoutDisplayer {
  public:
    RecordingDisplayer(LayoutBase* item, std::vector<std::string>* log) : LayoutDisplayer(nullptr, item), log_(log) {}
    void Stop() override { log_->push_back("stop"); }

  protected:
    ~RecordingDisplayer() override { log_->push_back("destroyed"); }

  private:
    std::vector<std::string>* log_;
};

TEST(LayoutDisplayer, IsShowingComparesBothHalvesOfTheId) {
    Layout layout;
    layout.SetId(0x0000000100000002ull);
    LayoutDisplayerPtr shown(new LayoutDisplayer(nullptr, &layout));
    LayoutDisplayerPtr empty(new LayoutDisplayer(nullptr, nullptr));
    struct Case {
        const char* what;
        const LayoutBaseDisplayer* displayer;
        uint64_t id;
        bool want;
    };
    const Case cases[] = {
        {"equal ids", shown.get(), 0x0000000100000002ull, true},
        {"low halves equal, high not", shown.get(), 0x0000000200000002ull, false},
        {"high halves equal, low not", shown.get(), 0x0000000100000003ull, false},
        {"no item", empty.get(), 0, false},
        {"no item, any id", empty.get(), 0x0000000100000002ull, false},
    };
    for (const Case& k : cases) EXPECT_EQ(k.displayer->IsShowing(k.id), k.want) << k.what;
    // SetLayout replaces the item without a new displayer.
    Layout other;
    other.SetId(7);
    shown->SetLayout(&other);
    EXPECT_TRUE(shown->IsShowing(7));
    EXPECT_FALSE(shown->IsShowing(0x0000000100000002ull));
}

TEST(LayoutDisplayer, ReleaseStopsThenDestroys) {
    Layout layout;
    std::vector<std::string> log;
    LayoutBaseDisplayer* d = new RecordingDisplayer(&layout, &log);
    d->Release();
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "destroyed"}));
    // The slate's pointer releases when it lets go.
    log.clear();
    {
        LayoutDisplayerPtr owned(new RecordingDisplayer(&layout, &log));
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "destroyed"}));
}

TEST(LayoutDisplayer, OneLayoutAnswersItsLayoutAndNameAndIgnoresPausing) {
    Layout layout;
    layout.SetName(u"Lobby");
    LayoutDisplayerPtr d(new LayoutDisplayer(nullptr, &layout));
    d->Start();
    d->pause();
    d->resume();
    d->Stop();
    EXPECT_FALSE(d->IsSequence());
    EXPECT_EQ(d->GetLayout(), &layout);
    EXPECT_EQ(d->CurrentLayout(), &layout);
    EXPECT_EQ(d->GetCaption(), u"Lobby");
    // A sequence is no layout of its own.
    LayoutSequence sequence;
    d->SetLayout(&sequence);
    EXPECT_EQ(d->CurrentLayout(), nullptr);
    d->SetLayout(nullptr);
    EXPECT_EQ(d->GetCaption(), u"");
}

}  // namespace
