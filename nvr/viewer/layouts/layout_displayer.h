// The layout displayers: LayoutBaseDisplayer, the common base through which the layout slate
// drives what its video area shows (one layout, or a sequence of layouts), and
// LayoutDisplayer, the displayer of one layout: started, it has the slate show its layout at
// once, and does nothing afterwards. The slate keeps one displayer at a time in a
// LayoutDisplayerPtr, which releases it. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class LayoutBase;
class Layout;
class LayoutSlateCore;

class LayoutBaseDisplayer {
  public:
    // Neither pointer is owned; both outlive the displayer.
    LayoutBaseDisplayer(LayoutSlateCore* slate, LayoutBase* item) : item_(item), slate_(slate) {}
    LayoutBaseDisplayer(const LayoutBaseDisplayer&) = delete;
    LayoutBaseDisplayer& operator=(const LayoutBaseDisplayer&) = delete;

    // Stop, then the displayer destroys itself (the most derived destructor runs); it must
    // not be used afterwards.
    virtual void Release();
    // A displayer begins showing its item here; the slate calls it right after creating it.
    virtual void Start() {}
    virtual void pause() {}
    virtual bool IsSequence() const { return false; }
    virtual void resume() {}
    // A paused sequence (its timer not running); false for anything else.
    virtual bool IsPaused() const { return false; }
    // The layout on screen (none here).
    virtual Layout* CurrentLayout() { return nullptr; }
    // The caption the slate draws at the top of its video area (empty here).
    virtual std::u16string GetCaption() { return {}; }
    // Whether the displayed item has the 64-bit id; false while no item is set.
    virtual bool IsShowing(uint64_t id) const;
    virtual void SetLayout(LayoutBase* item) { item_ = item; }
    virtual LayoutBase* GetLayout() const { return item_; }
    virtual void Stop() {}

  protected:
    // Only Release destroys a displayer.
    virtual ~LayoutBaseDisplayer() = default;
    LayoutSlateCore* GetSlate() const { return slate_; }

  private:
    LayoutBase* item_;
    LayoutSlateCore* slate_;
};

// One layout: keeps the base's behaviour and answers its layout and the layout's name.
class LayoutDisplayer : public LayoutBaseDisplayer {
  public:
    using LayoutBaseDisplayer::LayoutBaseDisplayer;
    // The slate shows the layout now (nothing without a slate).
    void Start() override;
    // The displayed item as a layout (null when it is none).
    Layout* CurrentLayout() override;
    // The displayed item's name.
    std::u16string GetCaption() override;

  protected:
    ~LayoutDisplayer() override = default;
};

// The slate's owner of its displayer: releasing it is Release, never a plain delete.
struct LayoutDisplayerRelease {
    void operator()(LayoutBaseDisplayer* d) const {
        if (d != nullptr) d->Release();
    }
};
using LayoutDisplayerPtr = std::unique_ptr<LayoutBaseDisplayer, LayoutDisplayerRelease>;
