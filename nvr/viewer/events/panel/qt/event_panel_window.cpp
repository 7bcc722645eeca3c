// The event panel's window (see event_panel_window.h).
#include "nvr/viewer/events/panel/qt/event_panel_window.h"

#include <QAbstractButton>
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QVBoxLayout>

#include "nvr/viewer/events/timeline/qt/event_mfc_slate.h"
#include "nvr/viewer/events/search/qt/event_search_dlg.h"
#include "nvr/viewer/events/export/qt/extract_vid_sel_dlg.h"
#include "nvr/viewer/events/export/qt/extract_video_dlg.h"
#include "nvr/viewer/events/jump_to_time/qt/jump_to_time_dlg.h"
#include "nvr/viewer/events/panel/qt/scroll_btn_container.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"
#include "nvr/viewer/foundation/toolkit/qt/repeat_bitmap_button.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_message_box.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform-qt/fonts.h"

namespace {

constexpr int kRowTop = 0;
constexpr int kRowBottom = 22;   // the row's lower line
constexpr int kBandTop = 23;     // the gradient band, y 23 to 27
// The slate ends at 28 + 76 = 104, the panel's whole height, so a change to either number has to
// go with EventPanelLogic::kTotalHeight.
constexpr int kSlateTop = 28;
constexpr int kSlateHeight = 76;
constexpr int kTitleLeft = 189;

// What a button shows: a glyph drawn in its face, or a text.
enum class Glyph { kText, kPreviousEvent, kRewind, kStepBack, kPlay, kPause, kStepForward, kFastForward, kNextEvent };

// kPause is not answered here: the play button starts with the play glyph and SetPauseFace swaps
// it later. A command without a case gets kText, so it needs an entry in TextOf or its face stays
// blank.
Glyph GlyphOf(uint32_t command) {
    switch (command) {
        case kCmdPreviousEvent:
            return Glyph::kPreviousEvent;
        case kCmdRewind:
            return Glyph::kRewind;
        case kCmdStepBackward:
            return Glyph::kStepBack;
        case kCmdPlayPause:
            return Glyph::kPlay;
        case kCmdStepForward:
            return Glyph::kStepForward;
        case kCmdFastForward:
            return Glyph::kFastForward;
        case kCmdNextEvent:
            return Glyph::kNextEvent;
        default:
            return Glyph::kText;
    }
}

// Empty for the glyph commands, whose faces are drawn without text.
QString TextOf(uint32_t command) {
    switch (command) {
        case kCmdLive:
            return QStringLiteral("Live");
        case kCmdExport:
            return QStringLiteral("Export Video");
        case kCmdJumpToTime:
            return QStringLiteral("Jump To");
        case kCmdEventSearch:
            return QStringLiteral("Search");
        case kCmdZoomOut:
            return QStringLiteral("Zoom Out");
        case kCmdZoomIn:
            return QStringLiteral("Zoom In");
        case kCmdSnapshot:
            return QStringLiteral("Snapshot");
        case kCmdTrigger:
            return QStringLiteral("Record");
        default:
            return {};
    }
}

// A triangle pointing right (or left) in `r`.
void Triangle(QPainter& p, const QRectF& r, bool right) {
    QPainterPath path;
    if (right) {
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right(), r.center().y());
        path.lineTo(r.left(), r.bottom());
    } else {
        path.moveTo(r.right(), r.top());
        path.lineTo(r.left(), r.center().y());
        path.lineTo(r.right(), r.bottom());
    }
    path.closeSubpath();
    // The fill takes the painter's current brush, so the caller sets the ink with setBrush first.
    p.fillPath(path, p.brush());
}


}  // namespace

// An owner-drawn button of the row: its face, pressed and disabled forms.
class EventPanel::FaceButton : public QAbstractButton {
  public:
    FaceButton(QWidget* parent, uint32_t command) : QAbstractButton(parent), command_(command), glyph_(GlyphOf(command)) {
        // Without a focus policy a click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setText(TextOf(command));
        setObjectName(QStringLiteral("button_%1").arg(command));
    }
    uint32_t Command() const { return command_; }
    void SetPauseFace(bool pause) {
        // Only the play/pause button may change its face; on another button the call would
        // otherwise replace its glyph or text with a play triangle.
        if (glyph_ != Glyph::kPlay && glyph_ != Glyph::kPause) return;
        glyph_ = pause ? Glyph::kPause : Glyph::kPlay;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The ground covers the whole button, so a change between the pressed and normal forms
        // leaves nothing of the former face behind.
        p.fillRect(rect(), QColor(isDown() ? kFacePressedColour : kFaceColour));
        const QColor ink(isEnabled() ? kGlyphColour : kGlyphDisabledColour);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBrush(ink);
        p.setPen(Qt::NoPen);
        if (glyph_ == Glyph::kText) {
            // The glyphs are filled shapes and need no outline, but drawText draws with the pen,
            // so the ink goes back into it here.
            p.setPen(ink);
            p.setFont(font());
            p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
            return;
        }
        // Glyphs in a 12 x 10 box at the centre.
        const QPointF c = QRectF(rect()).center();
        // For a button 40 wide and 22 high the centre is (20, 11) and the box starts at (14, 6).
        // The offsets below count from the box's left edge and share out its 12 pixels.
        const QRectF box(c.x() - 6, c.y() - 5, 12, 10);
        // Two halves of 6 pixels for the double triangles of rewind and fast forward.
        const QRectF left(box.left(), box.top(), 6, 10), right(box.left() + 6, box.top(), 6, 10);
        switch (glyph_) {
            case Glyph::kPlay:
                Triangle(p, QRectF(box.left() + 2, box.top(), 8, 10), true);
                break;
            case Glyph::kPause:
                // Across the box: 2 free, a bar of 3, a gap of 2, a bar of 3, 2 free, which adds
                // up to 12 and keeps the glyph centred.
                p.fillRect(QRectF(box.left() + 2, box.top(), 3, 10), ink);
                p.fillRect(QRectF(box.left() + 7, box.top(), 3, 10), ink);
                break;
            case Glyph::kRewind:
                Triangle(p, left, false);
                Triangle(p, right, false);
                break;
            case Glyph::kFastForward:
                Triangle(p, left, true);
                Triangle(p, right, true);
                break;
            case Glyph::kStepBack:
                // A bar at 1 to 3, a gap of one pixel, then a triangle at 4 to 11; kStepForward is
                // the mirror image.
                p.fillRect(QRectF(box.left() + 1, box.top(), 2, 10), ink);
                Triangle(p, QRectF(box.left() + 4, box.top(), 7, 10), false);
                break;
            case Glyph::kStepForward:
                Triangle(p, QRectF(box.left() + 1, box.top(), 7, 10), true);
                p.fillRect(QRectF(box.left() + 9, box.top(), 2, 10), ink);
                break;
            case Glyph::kPreviousEvent:
                // A bar of 2 and two triangles of 5 fill the 12 pixels with no gap; kNextEvent
                // mirrors it.
                p.fillRect(QRectF(box.left(), box.top(), 2, 10), ink);
                Triangle(p, QRectF(box.left() + 2, box.top(), 5, 10), false);
                Triangle(p, QRectF(box.left() + 7, box.top(), 5, 10), false);
                break;
            case Glyph::kNextEvent:
                Triangle(p, QRectF(box.left(), box.top(), 5, 10), true);
                Triangle(p, QRectF(box.left() + 5, box.top(), 5, 10), true);
                p.fillRect(QRectF(box.left() + 10, box.top(), 2, 10), ink);
                break;
            // Text buttons have returned above; the case only completes the switch over the
            // enumeration.
            case Glyph::kText:
                break;
        }
    }

  private:
    uint32_t command_;
    Glyph glyph_;
};

// Builds the children first, then attaches the logic to the panel and pulls the first state from
// it. The order matters: the logic's callbacks and LayoutChildren use the buttons, the slate and
// the scroll containers without checking that they exist.
EventPanel::EventPanel(QWidget* parent, TimelineMgr* timeline, const platform::clock::Clock& clock,
                       uint32_t language, nvr_ClientSettings* settings, bool usesStorageServer)
    : QWidget(parent),
      logic_(timeline, clock, language),
      settings_(settings),
      uses_storage_server_(usesStorageServer),
      modal_([](QDialog& dialog) { return dialog.exec(); }),
      clock_(clock) {
    platform::qt::install_font_substitutions();
    // Qt no longer clears the ground before paintEvent, so every pixel must be covered: paintEvent
    // fills rows 0 to 27 and the column at x 0, the slate covers the rest.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const std::u16string face = EventPanelButtonFontFace();
    QFont buttonFont(QString::fromUtf16(face.data(), qsizetype(face.size())));
    buttonFont.setPointSize(8);
    buttonFont.setBold(true);
    for (const EventPanelButton& b : EventPanelButtons()) {
        auto* button = new FaceButton(this, b.command);
        button->setFont(buttonFont);
        // The command is captured by value, since the slot runs long after the loop's `b` is gone.
        QObject::connect(button, &QAbstractButton::clicked, this, [this, command = b.command] {
            (void)logic_.OnCommand(command);
        });
        // The map only refers to the buttons; the panel owns them as their Qt parent.
        buttons_[b.command] = button;
    }
    timeline_slate_ = new QWidget(this);
    timeline_slate_->setObjectName(QStringLiteral("timeline_slate"));
    // Without this a plain child widget would not paint the palette's window colour set below.
    timeline_slate_->setAutoFillBackground(true);
    QPalette ground = timeline_slate_->palette();
    ground.setColor(QPalette::Window, QColor(kTimelineGround));
    timeline_slate_->setPalette(ground);
    CreateScrollButtons();
    resize(width(), GetTotalHeight());
    // From here on the logic can call the panel's overrides, so the updates that follow reach the
    // buttons and the title.
    logic_.SetView(this);
    logic_.UpdateTitle();
    logic_.UpdateButtons();
    // Read directly once, so that both sides start in the logic's state without waiting for a
    // change to be reported.
    ScrollStateChanged(false, logic_.ScrollBackEnabled());
    ScrollStateChanged(true, logic_.ScrollForwardEnabled());
    // With no settings the visibility is left to the creator.
    if (settings_) setVisible(IsPanelShown());
}

EventPanel::~EventPanel() {
    // The export windows go from the last to the first (their ends no longer reach the panel).
    for (const std::unique_ptr<ExtractVideoDlg>& window : export_windows_) window->disconnect(this);
    while (!export_windows_.empty()) export_windows_.pop_back();
    // The timeline goes first: its host reaches the panel's rules.
    logic_.SetSelectionQuery({});
    // The logic must drop timeline_view_ before the window goes, because that view refers to the
    // window's core.
    logic_.SetTimelineView(nullptr);
    // The member is null before the deletion starts, so a redraw asked for meanwhile finds no
    // window in RedrawTimeline.
    delete std::exchange(timeline_window_, nullptr);
    // logic_ is a member and lives on after this body, so it must no longer hold the panel as its
    // view.
    logic_.SetView(nullptr);
}

void EventPanel::CreateScrollButtons() {
    // The containers hand their buttons' commands to the panel's own routing.
    const auto route = [this](uint32_t command) {
        // Command 0 marks a separator and is not passed on.
        if (command != 0) (void)logic_.OnCommand(command);
    };
    scroll_left_ = new ScrollBtnContainer(this, route);
    scroll_left_->setObjectName(QStringLiteral("scroll_back"));
    scroll_right_ = new ScrollBtnContainer(this, route);
    scroll_right_->setObjectName(QStringLiteral("scroll_forward"));
    for (const EventPanelScrollButton& b : EventPanelScrollButtons()) {
        // The container is the parent because a repeat button posts its command to the window it
        // sits in, and customEvent there hands it to `route`.
        auto* button = new CRepeatBitmapButton(b.forward ? scroll_right_ : scroll_left_);
        button->setFocusPolicy(Qt::NoFocus);
        button->SetDlgCtrlID(int32_t(b.command));
        // A separator has a single picture, used for all its forms. A real button takes three in a
        // row: 3000 normal, 3001 pressed, 3002 disabled.
        if (b.command == 0)
            button->LoadBitmaps(b.bitmap, b.bitmap, 0, b.bitmap);
        else
            button->LoadBitmaps(b.bitmap, b.bitmap + 1, 0, b.bitmap + 2);
        // The coordinates are the container's, not the panel's, so LayoutChildren can move a whole
        // side without touching its buttons.
        button->setGeometry(b.x, 0, b.width, kScrollButtonHeight);
        button->setObjectName(QStringLiteral("scroll_%1").arg(b.command));
        scroll_controls_.push_back({b.forward, b.command, button});
    }
}

// The separators are all stored under command 0, so 0 answers null instead of the first separator.
CRepeatBitmapButton* EventPanel::ScrollButton(uint32_t command) const {
    for (const ScrollControl& c : scroll_controls_)
        if (c.command == command && command != 0) return c.button;
    return nullptr;
}

void EventPanel::ScrollStateChanged(bool forward, bool enabled) {
    // Separators carry their side too and are enabled and disabled along with the buttons beside
    // them.
    for (const ScrollControl& c : scroll_controls_)
        if (c.forward == forward && c.button->isEnabled() != enabled) c.button->setEnabled(enabled);
}

void EventPanel::ShowMessage(const std::u16string& text) {
    (void)NVR_MessageBox(text, platform::ui::MB_OK);
}

// Does nothing until SetEventSearch has given the panel a window.
void EventPanel::ToggleEventSearch() {
    if (search_) search_->Show(!search_->IsShown());
}

bool EventPanel::IsPanelShown() const {
    // Without settings there is no stored choice, and the answer depends on the storage server
    // alone, not on whether the widget is visible now.
    return settings_ ? EventPanelIsShown(*settings_, uses_storage_server_) : uses_storage_server_;
}

void EventPanel::ShowPanel(bool show) {
    // With no settings the choice is not kept beyond this widget.
    if (settings_) EventPanelStoreShown(*settings_, uses_storage_server_, show);
    setVisible(show);
}

void EventPanel::TogglePanel() {
    // Goes by the stored flag, 0 meaning hidden, since isVisible() is also false while a parent
    // window is hidden. Visibility decides only when there are no settings.
    const bool show = settings_ ? settings_->ShowEventPanel.load() == 0 : !isVisible();
    ShowPanel(show);
}

void EventPanel::GoLive() {
    logic_.GoLive();
}

void EventPanel::Refresh() {
    logic_.UpdateTitle();
    RedrawTimeline();
}

QAbstractButton* EventPanel::Button(uint32_t command) const {
    // Looks up with find because operator[] would add a null entry for an unknown command, and
    // ButtonsChanged dereferences each entry it meets.
    auto it = buttons_.find(command);
    return it == buttons_.end() ? nullptr : it->second;
}

void EventPanel::ButtonsChanged() {
    for (auto& [command, button] : buttons_) {
        // The logic decides for each command anew; only buttons whose state differs are touched.
        const bool on = logic_.IsCommandEnabled(command);
        if (button->isEnabled() != on) button->setEnabled(on);
    }
}

void EventPanel::FaceChanged() {
    if (auto* play = buttons_[kCmdPlayPause]) play->SetPauseFace(logic_.ShowsPauseFace());
}

EventMfcSlate* EventPanel::CreateTimeline(EventTimelineHost& layout) {
    // A later call gets the first window, and its `layout` argument is not used.
    if (timeline_window_) return timeline_window_;
    // Host and core need each other: the window takes the host when it is made, and only then is
    // there a core to hand back through SetCore. The raw pointer is kept because `host` is empty
    // after the move.
    auto host = std::make_unique<EventPanelTimelineHost>(layout, logic_);
    EventPanelTimelineHost* panelHost = host.get();
    timeline_window_ = new EventMfcSlate(std::move(host), logic_.Timeline(), clock_, timeline_slate_);
    panelHost->SetCore(timeline_window_->TimelineCore());
    // The query holds a bare pointer to the core, which is why the destructor clears it before
    // deleting the window.
    logic_.SetSelectionQuery([core = timeline_window_->TimelineCore()](int64_t& from, int64_t& to) {
        return core->SelectionTimes(from, to);
    });
    // A zoom maps the timeline anew and clears its highlight; a layout shown resets it to live.
    timeline_view_ = std::make_unique<EventCoreTimelineView>(*timeline_window_->TimelineCore());
    logic_.SetTimelineView(timeline_view_.get());
    // The layout keeps the window as large as the slate, so LayoutChildren sizes only the slate.
    auto* fill = new QVBoxLayout(timeline_slate_);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(timeline_window_);
    timeline_window_->show();
    return timeline_window_;
}

void EventPanel::RedrawTimeline() {
    // Before CreateTimeline the slate is all there is to redraw; afterwards the window is
    // invalidated through its own call as well.
    timeline_slate_->update();
    if (timeline_window_) timeline_window_->InvalidateView();
}

std::optional<SystemTime> EventPanel::RunJumpToTime(const SystemTime& minimum, const SystemTime& maximum,
                                                    const SystemTime& initial, const SystemTime& today) {
    JumpToTimeDlg dialog(this, today);
    dialog.SetDayRange(minimum, maximum);
    dialog.SetDay(initial);
    dialog.SetTime(initial.hour, initial.minute, initial.second);
    // Any result but Accepted gives nullopt, so the caller can tell a cancelled dialog from a
    // chosen time.
    if (modal_(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.Result();
}

// The title runs from x 189 to the leftmost right-anchored button, less a gap of 6. If that button
// starts at 800, the last title column is 793 and the width is 605, as a QRect made from two
// points includes both. In a narrow panel the width can be zero or negative, which paintEvent
// checks before drawing.
QRect EventPanel::TitleRect() const {
    // rects[i] belongs to table[i]; here and in the painting and layout a negative x in the table
    // marks a right-anchored button.
    const std::vector<SaRect> rects = EventPanelButtonRects(logic_.Language(), width());
    int right = width();
    const auto table = EventPanelButtons();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].x < 0) right = std::min(right, int(rects[i].left));
    return QRect(QPoint(kTitleLeft, 1), QPoint(right - 6 - 1, kRowBottom - 1));
}

void EventPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutChildren();
}

void EventPanel::LayoutChildren() {
    const std::vector<SaRect> rects = EventPanelButtonRects(logic_.Language(), width());
    const auto table = EventPanelButtons();
    for (size_t i = 0; i < table.size(); ++i) {
        const SaRect& r = rects[i];
        // The constructor made a button for each table row, so operator[] finds an existing entry.
        buttons_[table[i].command]->setGeometry(r.left, r.top, r.Width(), r.Height());
    }
    // Starts at x 1 to leave the panel's left line visible; the maximum keeps the width from going
    // negative when the panel has no width yet.
    timeline_slate_->setGeometry(1, kSlateTop, std::max(width() - 1, 0), kSlateHeight);
    // The scroll containers over the timeline's bottom corners.
    const int top = height() - kScrollButtonHeight - 1;
    // With a height of 104 and buttons 23 high, the top is 104 - 23 - 1 = 80, which leaves the
    // slate's last row free below them.
    scroll_left_->setGeometry(1, top, kScrollContainerWidth, kScrollButtonHeight);
    scroll_right_->setGeometry(width() - kScrollContainerWidth, top, kScrollContainerWidth, kScrollButtonHeight);
    // The containers are siblings of the slate and overlap it, so they must stay above it to be
    // seen and clicked.
    scroll_left_->raise();
    scroll_right_->raise();
}

void EventPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    // The band under the row, then the row and its lines.
    // Through the pixel centres: the first row is the top colour, the last the bottom one.
    QLinearGradient band(0, kBandTop + 0.5, 0, kSlateTop - 0.5);
    // Over the five rows each grey level rises by a quarter of the way from 15 to 60: about 15,
    // 26, 38, 49 and 60.
    band.setColorAt(0, QColor(kGradientTop));
    band.setColorAt(1, QColor(kGradientBottom));
    p.fillRect(QRect(0, kBandTop, w, kSlateTop - kBandTop), band);
    p.fillRect(QRect(0, 1, w, kRowBottom - 1), QColor(kRowColour));
    p.fillRect(QRect(0, kRowTop, w, 1), QColor(kLineColour));
    p.fillRect(QRect(0, kRowBottom, w, 1), QColor(kLineColour));
    // Drawn after the band and the row, which both start at x 0 and would cover it.
    p.fillRect(QRect(0, 0, 1, GetTotalHeight()), QColor(kLineColour));
    // Black lines beside the buttons: right of the left ones, left of the right-anchored ones.
    const std::vector<SaRect> rects = EventPanelButtonRects(logic_.Language(), w);
    const auto table = EventPanelButtons();
    for (size_t i = 0; i < table.size(); ++i) {
        // `right` is the first column past a button, so one spanning 10 to 40 gets its line at x
        // 40, while a right-anchored one starting at 800 gets it at 799, inside the gap TitleRect
        // leaves.
        const int x = table[i].x >= 0 ? rects[i].right : rects[i].left - 1;
        // Covers rows 0 to 22 and so crosses both horizontal lines; it has to come after them.
        p.fillRect(QRect(x, 0, 1, kRowBottom + 1), Qt::black);
    }
    // The title.
    const QRect title = TitleRect();
    if (!logic_.Title().empty() && title.width() > 0) {
        const std::u16string face = logic_.TitleFontFace();
        QFont font(QString::fromUtf16(face.data(), qsizetype(face.size())));
        font.setPointSizeF(8.5);
        p.setFont(font);
        p.setPen(QColor(kTitleColour));
        const QString text = QString::fromUtf16(logic_.Title().data(), qsizetype(logic_.Title().size()));
        p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(text, Qt::ElideRight, title.width()));
    }
}

// ---- the export ----

std::optional<ExtractRange> EventPanel::RunExportRange(const ExtractRange& proposed) {
    // Whole seconds since the epoch, from the panel's own clock, so a substituted clock governs
    // the dialog too.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
    ExtractVidSelDlg dialog(this, proposed.start, proposed.end, now);
    if (modal_(dialog) != QDialog::Accepted) return std::nullopt;
    ExtractRange range;
    dialog.GetRange(range.start, range.end);
    return range;
}

std::optional<std::string> EventPanel::AskExportFileName() {
    const std::u16string filter = GetViewerString(kExportFileFilterId, u"Video files (*.mov)|*.mov||");
    CNVRFileDialog dialog(false, QStringLiteral("mov"), QString(), NVR_OFN_HIDEREADONLY | NVR_OFN_OVERWRITEPROMPT,
                          QString::fromStdU16String(filter), this, NvrSaveFolder::Videos);
    // An accepted dialog with no file selected counts as cancelled, which also keeps front() from
    // reading an empty list.
    if (modal_(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // toStdString gives UTF-8, so the path StartExport receives is in that encoding.
    return dialog.selectedFiles().front().toStdString();
}

void EventPanel::StartExport(const std::string& path, Camera* camera, const std::u16string& label,
                             const ExtractRange& range) {
    auto window = std::make_unique<ExtractVideoDlg>(this, export_control_);
    // Taken before the move below leaves `window` empty.
    ExtractVideoDlg* shown = window.get();
    // A window whose export has ended (done, cancelled or failed) goes with its writer, stream and
    // audio control.
    QObject::connect(shown, &QDialog::finished, this, [this, shown] { ReleaseExportWindow(shown); });
    // The window is listed before the extraction starts, so that if it finishes at once
    // ReleaseExportWindow already finds it.
    export_windows_.push_back(std::move(window));
    shown->show();
    (void)shown->StartExtraction(path, camera, label, range.start, range.end);
}

// A window not in the list is ignored, so a second finished signal from the same window does no
// harm.
void EventPanel::ReleaseExportWindow(ExtractVideoDlg* window) {
    const auto it = std::find_if(export_windows_.begin(), export_windows_.end(),
                                 [window](const std::unique_ptr<ExtractVideoDlg>& w) { return w.get() == window; });
    if (it == export_windows_.end()) return;
    // Its end may still be on the stack (a posted message, a click): it goes once that returns.
    it->release()->deleteLater();
    // release() has emptied the entry, so erasing it deletes nothing; the window itself waits for
    // deleteLater.
    export_windows_.erase(it);
}

// An open export whose window is hidden does not count here, though it is still in
// ExportWindows().
bool EventPanel::HasVisibleExtraction() const {
    return std::any_of(export_windows_.begin(), export_windows_.end(),
                       [](const std::unique_ptr<ExtractVideoDlg>& w) { return w->isVisible(); });
}
