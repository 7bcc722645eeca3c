// EventPanel: the event panel's window on Qt Widgets, over EventPanelLogic. A child of the main
// view, 104 pixels high: the button row (y 0 to 23) with the fifteen owner-drawn buttons (left
// ones at their x, right-anchored ones packed from the right edge) and the title between them,
// a gradient band, and the timeline's area at (1, 28), client width - 1 wide and 76 high, which
// the timeline window fills (until it exists, an empty slate of the timeline's ground colour).
// Over the timeline's bottom corners sit the two scroll-button containers (83 x 23): a week, a
// day and a tenth of the span backward at the left, the same forward at the right; their
// repeat buttons show the pictures of the program's table (RegisterEventPanelPictures).
//
// The main view creates it as a child, gives it the tiles of its layout slate (SetTiles), sizes
// it to its width and GetTotalHeight(), and calls ShowPanel / TogglePanel ("Timeline"),
// UpdateTitle on selection changes, UpdateButtons, GoLive when a layout is shown, PlayFromTime
// when an event list entry is activated, and Refresh (title and timeline redrawn). Modal
// dialogs run through the modal runner (by default QDialog::exec; the main view hands its
// tracked runner). The export command runs the range dialog and the file dialog through it,
// then opens an export window (ExtractVideoDlg), which the panel keeps until its export ends.
// UI thread only.
//
// Until the timeline window exists its area is an empty slate of RGB(60,60,60). The export's save
// dialog asks for a ".mov" file (filter string 123); the export windows are kept until the panel
// goes (ExportWindows, HasVisibleExtraction).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "nvr/viewer/events/panel/event_panel.h"

class EventMfcSlate;
class ExtractVideoDlg;
class EventTimelineHost;
class QAbstractButton;
class QDialog;
class CRepeatBitmapButton;
class ScrollBtnContainer;
class nvr_ClientSettings;
class EventSearchDlg;
namespace platform::component {
class Object;
}

class EventPanel : public QWidget, private EventPanelView {
  public:
    // Colours of the panel's parts.
    static constexpr QRgb kRowColour = 0xFF414141;         // RGB(65,65,65)
    static constexpr QRgb kLineColour = 0xFF0A0A0A;        // RGB(10,10,10)
    static constexpr QRgb kGradientTop = 0xFF0F0F0F;       // RGB(15,15,15)
    static constexpr QRgb kGradientBottom = 0xFF3C3C3C;    // RGB(60,60,60)
    static constexpr QRgb kTitleColour = 0xFFB4B4B4;       // RGB(180,180,180)
    static constexpr QRgb kTimelineGround = 0xFF3C3C3C;    // RGB(60,60,60)
    // The buttons' faces: ground and glyph, enabled and disabled.
    static constexpr QRgb kFaceColour = 0xFF2D2D2D;          // RGB(45,45,45)
    static constexpr QRgb kFacePressedColour = 0xFF1E1E1E;   // RGB(30,30,30)
    static constexpr QRgb kGlyphColour = 0xFFDCDCDC;         // RGB(220,220,220)
    static constexpr QRgb kGlyphDisabledColour = 0xFF646464; // RGB(100,100,100)

    // The export's file dialog filter (string 123).
    static constexpr uint32_t kExportFileFilterId = 123;

    using ModalRunner = std::function<int(QDialog&)>;

    // `settings` (may be null) holds the shown state; `usesStorageServer`: the viewer works
    // with a storage server (without one the panel is never shown).
    EventPanel(QWidget* parent, TimelineMgr* timeline, const platform::clock::Clock& clock, uint32_t language,
               nvr_ClientSettings* settings = nullptr, bool usesStorageServer = true);
    ~EventPanel() override;

    static int GetTotalHeight() { return EventPanelLogic::kTotalHeight; }

    EventPanelLogic& Logic() { return logic_; }
    // The slate whose tiles the panel acts on (null: none).
    void SetTiles(EventPanelTiles* tiles) { logic_.SetTiles(tiles); }
    void SetModalRunner(ModalRunner runner) { modal_ = std::move(runner); }
    // The event search window the search button shows and hides (not owned; null: none).
    void SetEventSearch(EventSearchDlg* search) { search_ = search; }
    // The audio control the export windows attach (null: each makes its own by class id).
    void SetExportSoundControl(platform::component::Object* control) { export_control_ = control; }

    // The export windows open, oldest first (a window whose export has ended goes); true while
    // one of them is shown.
    const std::vector<std::unique_ptr<ExtractVideoDlg>>& ExportWindows() const { return export_windows_; }
    bool HasVisibleExtraction() const;

    // ---- the main view's calls ----
    // Shows or hides; stores the choice when a storage server is used.
    void ShowPanel(bool show);
    // The "Timeline" command: shown becomes the opposite of the setting.
    void TogglePanel();
    bool IsPanelShown() const;
    void UpdateButtons() { logic_.UpdateButtons(); }
    void UpdateTitle() { logic_.UpdateTitle(); }
    // Live, then the timeline registers the layout shown anew and shows now; title and buttons.
    void GoLive();
    void PlayFromTime(int64_t t) { logic_.PlayFromTime(t); }
    // The title anew and the timeline redrawn.
    void Refresh();

    // The timeline window in the timeline's area, its core answering to `layout` for the layout
    // slate and the model (`layout` outlives the panel); made once, later calls answer it.
    EventMfcSlate* CreateTimeline(EventTimelineHost& layout);
    EventMfcSlate* TimelineWindow() const { return timeline_window_; }

    // The button of a command (null for none), and the timeline's area.
    QAbstractButton* Button(uint32_t command) const;
    QWidget* TimelineSlate() const { return timeline_slate_; }
    // A scroll control by command (null for none) and the containers.
    CRepeatBitmapButton* ScrollButton(uint32_t command) const;
    ScrollBtnContainer* ScrollContainer(bool forward) const { return forward ? scroll_right_ : scroll_left_; }
    // Where the title is drawn (client coordinates).
    QRect TitleRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    class FaceButton;
    // EventPanelView
    void ButtonsChanged() override;
    void TitleChanged() override { update(TitleRect()); }
    void FaceChanged() override;
    std::optional<platform::clock::SystemTime> RunJumpToTime(const platform::clock::SystemTime& minimum,
                                                             const platform::clock::SystemTime& maximum,
                                                             const platform::clock::SystemTime& initial,
                                                             const platform::clock::SystemTime& today) override;
    void RedrawTimeline() override;
    void ScrollStateChanged(bool forward, bool enabled) override;
    void ShowMessage(const std::u16string& text) override;
    void ToggleEventSearch() override;
    std::optional<ExtractRange> RunExportRange(const ExtractRange& proposed) override;
    std::optional<std::string> AskExportFileName() override;
    void StartExport(const std::string& path, Camera* camera, const std::u16string& label,
                     const ExtractRange& range) override;
    void LayoutChildren();
    void CreateScrollButtons();
    // An export window whose dialog ended leaves the list and is deleted.
    void ReleaseExportWindow(ExtractVideoDlg* window);

    EventPanelLogic logic_;
    nvr_ClientSettings* settings_;
    bool uses_storage_server_;
    ModalRunner modal_;
    EventSearchDlg* search_ = nullptr;
    std::map<uint32_t, FaceButton*> buttons_;
    QWidget* timeline_slate_ = nullptr;
    const platform::clock::Clock& clock_;
    EventMfcSlate* timeline_window_ = nullptr;
    // The rules' view of the timeline window's core, made with the window.
    std::unique_ptr<EventCoreTimelineView> timeline_view_;
    ScrollBtnContainer* scroll_left_ = nullptr;
    ScrollBtnContainer* scroll_right_ = nullptr;
    struct ScrollControl {
        bool forward;
        uint32_t command;  // 0: a separator
        CRepeatBitmapButton* button;
    };
    std::vector<ScrollControl> scroll_controls_;
    platform::component::Object* export_control_ = nullptr;
    std::vector<std::unique_ptr<ExtractVideoDlg>> export_windows_;
};
