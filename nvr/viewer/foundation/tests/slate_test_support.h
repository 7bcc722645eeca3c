// Test icons, model objects and cores for the slate framework's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/observer/change_manager.h"
#include "nvr/viewer/foundation/observer/drag_data.h"
#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/memory_clipboard.h"
#include "nvr/viewer/foundation/slate/slate_core.h"

// A model object with a name, persistent under a test class id.
class TestModel : public Subject {
  public:
    static constexpr uint16_t kClassId = 31950;
    explicit TestModel(std::string name = "") : name(std::move(name)) {}
    explicit TestModel(ObjInputStream& in) : Subject(in) {}
    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override {
        Subject::write(out);
        out.writeString(name);
    }
    Pobject* read(ObjInputStream& in) override {
        Subject::read(in);
        name = in.readString();
        return this;
    }
    static void Register() {
        static const PersistentClass classes[] = {{kClassId, "TestModel", &ReadNew<TestModel>}};
        RegisterPersistentClasses(classes);
        RegisterSlateClasses();
    }
    std::string name;
};

class TestIcon;

// A committed move or resize of a test icon, undone by putting the bounds back.
class PlacementChange : public Change {
  public:
    PlacementChange(Icon* icon, SaRect before, SaRect after) : icon_(icon), before_(before), after_(after) {}
    int32_t undo() override {
        icon_->SetBounds(before_);
        return 0;
    }
    int32_t redo() override {
        icon_->SetBounds(after_);
        return 0;
    }

  private:
    Icon* icon_;
    SaRect before_, after_;
};

// An icon with a chosen style that fills its bounds when drawn and records
// each committed placement as a change (and whether it was selected then).
class TestIcon : public Icon {
  public:
    TestIcon(SaSlateCore* slate, SaRect bounds, uint32_t style = SA_STYLE_BASE, IconGroup* parent = nullptr)
        : Icon(slate, bounds, parent), style_(style), placed_(bounds) {}

    uint32_t GetStyle() override { return style_; }
    void SetStyle(uint32_t style) { style_ = style; }
    Subject* GetModelObject() override { return model_; }
    void SetModel(Subject* model) { model_ = model; }
    std::u16string GetTypeName() override { return u"TestIcon"; }
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override {
        (void)clip;
        (void)flag;
        dc.FillSolidRect(bounds_, fill);
    }
    bool IsOpaque() override { return opaque; }
    void OnPlacementChanged(int handle, int32_t dx, int32_t dy) override {
        (void)handle;
        (void)dx;
        (void)dy;
        ChangeManager::instance()->addChange(new PlacementChange(this, placed_, bounds_));
        placed_ = bounds_;
        selectedWhenPlaced.push_back(IsSelected());
    }
    int32_t BuildContextMenu(SaMenu* menu, int32_t flag) override {
        Icon::BuildContextMenu(menu, flag);
        menuFlag = flag;
        for (int32_t v : menuValues) menu->AppendOption(u"option", v, 0, -1);
        return menuValues.empty() ? 0 : 1;
    }
    int32_t OnCommand(SaSlateCore* slate, int32_t commandId) override {
        (void)slate;
        commands.push_back(commandId);
        return commandAnswer;
    }

    SaColor fill = 0x336699;
    bool opaque = false;  // claimed only: Draw fills the bounds either way
    std::vector<bool> selectedWhenPlaced;
    std::vector<int32_t> menuValues;
    std::vector<int32_t> commands;
    int32_t menuFlag = -1;
    int32_t commandAnswer = 2;

  private:
    uint32_t style_;
    Subject* model_ = nullptr;
    SaRect placed_;
};

// A core that records its selection brackets and the drag messages it
// receives, and accepts drags as the test says.
class RecordingCore : public SaSlateCore {
  public:
    void OnSelectionChanged() override { ++changed; }
    bool OnSelectionConfirmed() override {
        ++confirmed;
        return false;
    }
    void OnDragCanAccept(DragData* record) override {
        static const char* names[] = {"new", "enter", "over", "leave"};
        drags.push_back(names[record->state & 3]);
        points.push_back(SaPoint{record->current.x, record->current.y});
        record->accepted = accept(record->state);
    }
    void OnDragDrop(DragData* record) override {
        (void)record;
        drags.push_back("drop");
    }
    std::string DragLog() const {
        std::string s;
        for (const auto& d : drags) s += (s.empty() ? "" : " ") + d;
        return s;
    }

    int changed = 0;
    int confirmed = 0;
    std::vector<std::string> drags;
    std::vector<SaPoint> points;
    std::function<bool(int32_t state)> accept = [](int32_t) { return false; };
};

// A recording core that also writes down where the window's pointer moves reach it.
class MoveCore : public RecordingCore {
  public:
    void OnMouseMove(uint32_t flags, SaPoint device) override {
        moves.push_back(device);
        RecordingCore::OnMouseMove(flags, device);
    }
    std::vector<SaPoint> moves;
};

// A slate in a 400 × 300 fake window at the screen's origin, with its own
// change manager and clipboard.
struct SlateBench {
    SlateBench() : window(&desktop, SaRect{0, 0, 400, 300}, &core) {
        TestModel::Register();
        window.SetClipboard(&clipboard);
    }
    TestIcon* Add(SaRect bounds, uint32_t style = SA_STYLE_BASE) {
        auto* icon = new TestIcon(&core, bounds, style);
        core.AddIcon(icon, false);
        return icon;
    }
    void Select(std::initializer_list<Icon*> icons) {
        core.Selection().DeselectAll(nullptr);
        for (Icon* icon : icons) core.Selection().SetSelected(icon, true, true);
    }
    std::vector<Icon*> Selected() const { return core.Selection().Icons(); }

    ChangeManager changes;
    MemoryClipboard clipboard;
    FakeDesktop desktop;
    RecordingCore core;
    FakeWindow window;
};
