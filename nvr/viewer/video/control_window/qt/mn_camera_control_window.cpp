/*
 * Runs the dialog that steers one bound camera: it lays out the controls, turns clicks into camera
 * commands and shows what the camera reports. Session callbacks and child views only post
 * messages; customEvent takes them on the UI thread and passes what it does not know to
 * OnHandedOver and then OnViewMessage. Slow camera work is queued by Send or ReadOffThread to one
 * thread, which runs it in order and posts back a function that updates the widgets. Refresh is
 * the central step: it collects type, binding, connection and right, has CameraControlState
 * evaluate them, and applies the result to the controls and views. SetCamera binds and Unbind lets
 * go, and answers meant for an earlier camera are dropped by comparing the camera number or a
 * generation counter.
 */
#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/foundation/toolkit/qt/first_place.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/toolkit/qt/hold_button.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_font.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/video/control_window/qt/ccw_child_views.h"
#include "nvr/viewer/video/control_window/qt/control_window_pictures.h"
#include "nvr/viewer/video/control_window/qt/nvr_panorama_control.h"
#include "platform-qt/fonts.h"
#include "platform-qt/image_table.h"
#include "platform-qt/posted_message.h"
#include "platform/thread/thread.h"

namespace {

// Window messages the session's callbacks post.
constexpr uint32_t kMsgConnection = 0x401;
constexpr uint32_t kMsgControl = 0x402;
constexpr uint32_t kMsgPosition = 0x403;
// The wParam is a mode, or -1 when the sender only knows that the mode changed; OnHandedOver reads
// the session's current mode in either case.
constexpr uint32_t kMsgFocusMode = 0x404;
constexpr uint32_t kMsgCameraInfo = 0x405;
constexpr uint32_t kMsgOutputs = 0x408;  // the output notice: wParam enable, lParam right held
constexpr uint32_t kMsgCameraWorkDone = 0x409;  // from the camera thread: payload the answer to run
// From the exposure view.
constexpr uint32_t kMsgCompensation = 0x700;  // wParam the compensation value
// This number and the one before it equal the exposure view's CCW_MSG_EXPOSURE_APPLY and
// CCW_MSG_EXPOSURE_COMPENSATION. A compensation message from the view therefore lands in
// OnHandedOver as it is, while an apply message needs the payload that PostFromView adds, since
// without one the case does nothing.
constexpr uint32_t kMsgExposureMode = 0x701;  // wParam the mode, payload the view's values
// From the session's status poll.
constexpr uint32_t kMsgPolled = 0x604;         // re-read the white balance
constexpr uint32_t kMsgNightMode = 0x605;      // wParam the night mode
constexpr uint32_t kMsgDirectionSpeeds = 0x606;  // owned copy of the speed block
constexpr uint32_t kMsgExposureInfo = 0x607;   // owned copy of the extended camera record
// From the event thread to the child views: their pending values (wParam: which view).
constexpr uint32_t kMsgViewValues = 0x9000;
constexpr uint32_t kMsgPhotometry = 0x9001;
// Goes in the wParam of kMsgViewValues. OnHandedOver tests for the first two and treats whatever
// remains as white balance, so a new kind needs its own branch there.
enum ViewKind : int64_t { kExposureView, kShadeView, kWhiteBalanceView };

// Scaled by kxc_ScaledSeconds before use. When the wait runs out the white balance is read once
// more, and that reading may end a pending one-shot.
constexpr int32_t kOneShotWaitSeconds = 3;

const QColor kPanoramaBand(10, 10, 10);
const QColor kPanoramaBackground(80, 80, 80);

// The tabs in their row's order with the view kind each shows.
struct TabSpec {
    const char* text;
    // The view number ShowView switches on: 1 focus and speed, 2 white balance, 3 exposure, 4
    // smart shade. tabs_ is indexed with kind - 1, not with the place in the row.
    int32_t kind;
    int32_t id;
    uint32_t up, down, disabled;                          // released
    uint32_t pressed_up, pressed_down, pressed_disabled;  // its view shown
};
// The order here is the order on screen and in the tab chain. It differs from the kinds: the first
// entry has kind 3 and so its button is stored in tabs_[2].
constexpr TabSpec kTabs[] = {{"EXPOSE V", 3, 1554, 793, 794, 865, 792, 795, 868},
                             {"WB V", 2, 1548, 800, 797, 864, 798, 799, 867},
                             {"SHADE V", 4, 1789, 883, 884, 885, 887, 891, 890},
                             {"F/S V", 1, 1540, 762, 763, 863, 764, 765, 866}};
constexpr int kGetControlW = 90, kGetControlH = 21;

// The rows below the panorama in dialog units: their first row's top (below the panorama area),
// the label and field columns, the rows' steps and the radios' height.
constexpr int kRowsTop = 4, kLabelX = 5, kLabelW = 52, kFieldX = 60;
constexpr int kListRowStep = 17, kRadioRowStep = 13, kRadioH = 10;
// Used only when a tab's pictures cannot be loaded; otherwise the tab takes the size of its
// picture.
constexpr int kTabW = 93, kTabH = 24;

// The pad in rows with its direction codes (home: none) and pictures (normal, pressed, disabled).
struct PadSpec {
    int32_t id;
    // 1 to 8 run clockwise from up-left (2 up, 4 right, 6 down, 8 left), 10 and 11 are zoom in and
    // out, and -1 is home. Code elsewhere relies on the ranges: 10 and above means zoom, below 0
    // means home.
    int32_t code;
    uint32_t up, down, disabled;
};
// The first nine entries must stay in row order, because the constructor derives row and column
// from the index. The two zoom buttons follow them and are placed separately. pad_ uses the same
// indices.
constexpr PadSpec kPad[] = {
    {MN_CameraControlWindow::kUpLeft, 1, 742, 743, 744},    {MN_CameraControlWindow::kUp, 2, 721, 722, 723},
    {MN_CameraControlWindow::kUpRight, 3, 724, 725, 726},   {MN_CameraControlWindow::kLeft, 8, 739, 740, 741},
    {MN_CameraControlWindow::kHome, -1, 3028, 3030, 3029},  {MN_CameraControlWindow::kRight, 4, 727, 728, 729},
    {MN_CameraControlWindow::kDownLeft, 7, 736, 737, 738},  {MN_CameraControlWindow::kDown, 6, 733, 734, 735},
    {MN_CameraControlWindow::kDownRight, 5, 730, 731, 732}, {MN_CameraControlWindow::kZoomIn, 10, 745, 746, 747},
    {MN_CameraControlWindow::kZoomOut, 11, 748, 749, 750},
};

// The zoom slider, which also tells where its thumb would sit at a position.
class ZoomTrackbar : public QSlider {
  public:
    explicit ZoomTrackbar(QWidget* parent) : QSlider(Qt::Vertical, parent) {}
    // Asks the style with a copied option whose position and value are both replaced, so the
    // thumb's place at any position is found without moving the slider.
    QRect HandleRect(int position) const {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.sliderPosition = position;
        opt.sliderValue = position;
        return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    }
};

// Forwards the slider's wheel rotation to the window before the slider steps.
class WheelWatch : public QObject {
  public:
    explicit WheelWatch(QObject* parent, int32_t& delta) : QObject(parent), delta_(delta) {}
    // The filter runs before the slider handles the event, so the rotation is already stored when
    // the slider reports its action and OnSliderAction can tell a wheel step from a drag.
    // Returning false lets the event go on to the slider.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Wheel) delta_ = static_cast<QWheelEvent*>(e)->angleDelta().y();
        return false;
    }

  private:
    int32_t& delta_;
};

}  // namespace

// Builds the controls from top to bottom, as each part is placed from the one before: pad and Get
// Control, panorama area, rows, tab row, then zoom-out and the slider. The views come next because
// the tab chain walks through their children, and the camera thread starts once they all exist.
MN_CameraControlWindow::MN_CameraControlWindow(int32_t hold_seconds, int32_t warning_seconds, int32_t priority,
                                               QWidget* parent, KXC_CameraMgr* manager)
    : QDialog(parent, Qt::Tool), GMH_CameraMovementHandler(hold_seconds, warning_seconds, priority, manager) {
    // Kept as a handle that is loaded atomically for each post, so callbacks on other threads need
    // not touch the widget itself.
    self_ = platform::qt::window_handle(this);
    // The window it was made for hears of the user's operations until SetOwner names another.
    if (parent != nullptr) owner_ = platform::qt::window_handle(parent);
    setWindowTitle(QString::fromStdU16String(ccw_Title(0, {})));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kCcwBackground);
    pal.setColor(QPalette::WindowText, kCcwText);
    pal.setColor(QPalette::Text, kCcwText);
    pal.setColor(QPalette::ButtonText, kCcwText);
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(CNvrFont(this, QStringLiteral("Tahoma"), 8));

    // Layout in client pixels: zoom-in at the top right, the pad to its left, Get Control below
    // down-left, the panorama area left of the pad, the zoom column under zoom-in.
    const int kW = platform::qt::dialog_units_to_pixels_x(248, font());
    constexpr int kPadSide = 30, kZoomW = 57, kZoomH = 23;
    const int zoom_left = kW - kZoomW;
    // Creates the eleven buttons and places the nine of the pad. Zoom-in is moved right after the
    // loop, but zoom-out has to wait until the tab row's top is known.
    for (size_t i = 0; i < std::size(kPad); ++i) {
        auto* b = new nvr_HoldButton(this);
        b->SetDlgCtrlID(kPad[i].id);
        const bool zoom = kPad[i].code >= 10;
        // When the pictures are missing the zoom buttons show T and W instead; the pad buttons
        // stay without a text.
        if (!b->LoadBitmaps(kPad[i].up, kPad[i].down, 0, kPad[i].disabled))
            b->setText(zoom ? (kPad[i].code == 10 ? QStringLiteral("T") : QStringLiteral("W")) : QString());
        b->resize(zoom ? kZoomW : kPadSide, zoom ? kZoomH : kPadSide);
        // Index 5 (right) gives column 5 % 3 = 2 and row 5 / 3 = 1, so it sits at x = zoom_left -
        // 90 + 60 and y = 30, directly left of the zoom column.
        if (!zoom) b->move(zoom_left - 3 * kPadSide + int(i % 3) * kPadSide, int(i / 3) * kPadSide);
        const int32_t id = kPad[i].id;
        QObject::connect(b, &nvr_HoldButton::Notify, this, [this, id](int code) { OnPad(id, code); });
        pad_[i] = b;
    }
    PadButton(kZoomIn)->move(zoom_left, 0);
    const int pad_left = zoom_left - 3 * kPadSide;

    get_control_ = new NvrBitmapButton(this);
    get_control_->SetDlgCtrlID(1500);
    get_control_->setAccessibleName(QStringLiteral("Get Control"));
    get_control_->setGeometry(pad_left, 3 * kPadSide, kGetControlW, kGetControlH);
    QObject::connect(get_control_, &QAbstractButton::clicked, this, [this] {
        // The button acts as its pictures show: a right the window does not show as held is
        // asked for, never given back unseen.
        const bool held = held_ && HasControl();
        // The decision is taken on the UI thread and carried along by value, so a control notice
        // arriving before the command runs cannot turn a request into a release.
        Send([this, held] {
            if (held)
                (void)ReleaseControl(true);
            else
                (void)RequestControl();
        });
    });

    panorama_area_ = new QWidget(this);
    // Three pad rows of 30 pixels and the 21 pixels of Get Control make the area 111 pixels high.
    // The rows below start at that same pixel, so this height moves everything under it.
    panorama_area_->setGeometry(0, 0, pad_left + 1, get_control_->geometry().bottom() + 1);
    QPalette band = panorama_area_->palette();
    band.setColor(QPalette::Window, kPanoramaBand);
    panorama_area_->setPalette(band);
    panorama_area_->setAutoFillBackground(true);
    // Sent to the back because it is only the dark band; the panorama control made next has the
    // same geometry and must show in front of it.
    panorama_area_->lower();
    panorama_ = new nvr_PanoramaControl(kPanoramaBackground, this);
    panorama_->SetPlacement(panorama_area_->geometry());
    panorama_->SetNotify([this](const CCW_PanoramaNotice& n) { OnPanorama(n); });

    // The rows below the panorama, in dialog units of the window's font: a label column, then
    // the row's list or radios.
    const QFont& f = font();
    auto dlu = [&f](int x, int y, int w, int h) {
        using platform::qt::dialog_units_to_pixels_x, platform::qt::dialog_units_to_pixels_y;
        return QRect(dialog_units_to_pixels_x(x, f), dialog_units_to_pixels_y(y, f), dialog_units_to_pixels_x(w, f),
                     dialog_units_to_pixels_y(h, f));
    };
    const int rows_top = panorama_area_->geometry().bottom() + 1;  // pixels: below the panorama area
    // Converts the place from dialog units first and then shifts it by rows_top, which is in
    // pixels. Adding the offset before the conversion would scale it with the font.
    auto place = [&](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(dlu(x, y, width, height).translated(0, rows_top));
    };
    // Counts in dialog units from here on: presets at 4, day and night at 21, the outputs at 34,
    // 47 and 60, and the hidden viewer shade list at 73.
    int y = kRowsTop;
    auto* preset_label = new QLabel(QStringLiteral("Preset :"), this);
    place(preset_label, kLabelX, y + 2, kLabelW, 8);
    presets_ = new QComboBox(this);
    place(presets_, kFieldX, y, 120, 12);
    QObject::connect(presets_, &QComboBox::activated, this, [this](int index) { OnPresetChosen(index); });

    y += kListRowStep;
    auto* night_label = new QLabel(QStringLiteral("Night Mode :"), this);
    place(night_label, kLabelX, y + 1, kLabelW, 8);
    day_ = new QRadioButton(QStringLiteral("Day Mode"), this);
    night_ = new QRadioButton(QStringLiteral("Night Mode"), this);
    place(day_, kFieldX, y, 50, kRadioH);
    place(night_, kFieldX + 55, y, 55, kRadioH);
    // Radio buttons with the same parent exclude each other by default, so choosing an output
    // would clear the day or night choice. With that off the handlers set both buttons of a pair
    // themselves, and a pair can also show no choice at all.
    for (QRadioButton* r : {day_, night_}) r->setAutoExclusive(false);
    QObject::connect(day_, &QRadioButton::clicked, this, [this] { OnDayNight(0); });
    QObject::connect(night_, &QRadioButton::clicked, this, [this] { OnDayNight(1); });

    for (int32_t k = 1; k <= 3; ++k) {
        y += kRadioRowStep;
        auto* label = new QLabel(QStringLiteral("Output %1 :").arg(k), this);
        place(label, kLabelX, y + 1, kLabelW, 8);
        for (int on = 0; on < 2; ++on) {
            auto* r = new QRadioButton(on ? QStringLiteral("ON") : QStringLiteral("OFF"), this);
            r->setAutoExclusive(false);
            place(r, kFieldX + on * 35, y, 30, kRadioH);
            QObject::connect(r, &QRadioButton::clicked, this, [this, k, on] { OnOutput(k, on != 0); });
            // The first index is the output number less one, the second is 0 for OFF and 1 for ON.
            // ShowOutputControls and OnOutput depend on this layout.
            outputs_[size_t(k - 1)][size_t(on)] = r;
        }
    }
    // The viewer shade list stays hidden (and off unless a tile is bound): it only mirrors the
    // tile's viewer-side backlight level.
    viewer_shade_label_ = new QLabel(QStringLiteral("Viewer Shade Control :"), this);
    place(viewer_shade_label_, kLabelX, y + kRadioRowStep + 2, kLabelW, 8);
    viewer_shade_ = new QComboBox(this);
    for (const std::u16string& name : ccw_ViewerShadeNames()) viewer_shade_->addItem(QString::fromStdU16String(name));
    place(viewer_shade_, kFieldX, y + kRadioRowStep, 80, 12);
    viewer_shade_label_->hide();
    viewer_shade_->hide();
    viewer_shade_->setEnabled(false);
    // The entry's index is itself the level handed on. The callback is empty unless
    // BindViewerShade set it, hence the test.
    QObject::connect(viewer_shade_, &QComboBox::activated, this, [this](int level) {
        if (viewer_shade_set_) viewer_shade_set_(level);
    });

    const QRect last_on = outputs_[2][1]->geometry();
    const int tab_top = last_on.bottom() + 1 + 7;  // 7 pixels below output 3's ON radio
    // The tab row: each tab sized to its picture, with a gap of (width - 4 w) / 5 before it, w
    // being the width of the tab placed.
    int tab_x = 0, tab_h = kTabH;
    for (size_t i = 0; i < std::size(kTabs); ++i) {
        auto* tab = new NvrBitmapButton(this);
        tab->SetDlgCtrlID(kTabs[i].id);
        tab->setAccessibleName(QString::fromLatin1(kTabs[i].text));
        tab->setCheckable(true);
        if (!tab->LoadBitmaps(kTabs[i].up, kTabs[i].down, 0, kTabs[i].disabled)) tab->resize(kTabW, kTabH);
        tab->SizeToContent();
        // For a window 402 pixels wide and tabs of 93, the gap is (402 - 372) / 5 = 6 and the tabs
        // start at 6, 105, 204 and 303, which leaves 6 pixels at the right.
        const int gap = (kW - 4 * tab->width()) / 5;
        tab->move(tab_x + gap, tab_top);
        tab_x += gap + tab->width();
        tab_h = tab->height();
        const int32_t kind = kTabs[i].kind;
        // The button is checkable, so the click has already flipped its state. ShowView sets every
        // tab's checked state again from the view kind that results, so the row cannot drift from
        // the view shown.
        QObject::connect(tab, &QAbstractButton::clicked, this,
                         [this, kind] { ShowView(ccw_ToggleView(view_kind_, kind), shown_); });
        tabs_[size_t(kind - 1)] = tab;
    }
    // Only the corner matters for now; ShowView fills in the size of the view it places here.
    view_place_ = QRect(4, tab_top + tab_h, 0, 0);

    // Zoom-out ends one pixel below the tab row's top; the slider runs between the zoom buttons.
    PadButton(kZoomOut)->move(zoom_left, tab_top + 1 - kZoomH);
    slider_ = new ZoomTrackbar(this);
    slider_->setInvertedAppearance(true);  // the minimum (telephoto) at the top
    // Goes with the inverted appearance, so that keys and wheel move the thumb the way the picture
    // suggests.
    slider_->setInvertedControls(true);
    // The top lies 5 pixels below zoom-in (23 + 5 = 28) and the height is zoom-out's y less 33, so
    // the lower edge ends 5 pixels above zoom-out.
    slider_->setGeometry(zoom_left + kZoomH / 2 + 10, kZoomH + 5, 24, PadButton(kZoomOut)->y() - 5 - kZoomH - 5);
    // The standard height, to which RefreshZoomRange returns the slider whenever it finds another
    // one.
    slider_height_ = slider_->height();
    slider_->installEventFilter(new WheelWatch(slider_, wheel_delta_));
    QObject::connect(slider_, &QSlider::actionTriggered, this, [this](int action) { OnSliderAction(action); });
    // A drag reaches the camera only here, once, with the position at which the thumb was let go;
    // OnSliderAction ignores the moves in between.
    QObject::connect(slider_, &QSlider::sliderReleased, this, [this] {
        PostToOwner(CCW_MSG_USER_OPERATION, 0);
        UpdateZoomInButton();
        const int32_t zoom = zoom_.ToZoom(slider_->sliderPosition());
        Send([this, zoom] { (void)ZoomTo(zoom); });
    });

    // The separator lines: right of the zoom column and left of it, from the top of zoom-in to
    // the bottom of zoom-out; across the window at the tab row's top and bottom. They are drawn
    // over the buttons' edges they meet, and clicks go through them to the buttons.
    const int column_bottom = PadButton(kZoomOut)->geometry().bottom();
    auto line = [this](uint32_t picture, const QRect& at) {
        auto* l = new QLabel(this);
        l->setPixmap(platform::qt::image(picture, at.width(), at.height()));
        l->setGeometry(at);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->raise();
        return l;
    };
    // The picture numbers match the orientation: 783 is the vertical line and 815 the horizontal
    // one.
    lines_ = {line(783, QRect(kW - 1, 0, 1, column_bottom + 1)),
              line(783, QRect(zoom_left - 1, 0, 1, column_bottom + 1)), line(815, QRect(0, tab_top, kW, 1)),
              line(815, QRect(0, tab_top + tab_h - 1, kW, 1))};

    // The marker's picture is taller than the marker: its top row shows, unscaled.
    auto* marker = new QLabel(this);
    marker->setPixmap(platform::qt::image(kCcwZoomMarkerPicture));
    marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    marker->resize(15, 1);
    marker->hide();
    zoom_marker_ = marker;

    one_shot_timer_ = new QTimer(this);
    one_shot_timer_->setSingleShot(true);
    // The 1 marks this as the wait's own reading. A poll posts the same message with 0, and that
    // alone does not end a one-shot that was never seen on the camera.
    QObject::connect(one_shot_timer_, &QTimer::timeout, this, [this] { PostToSelf(kMsgPolled, 1); });

    // The four views exist hidden from the start, so every refresh reaches them.
    (void)FSView();
    (void)WBView();
    (void)ExposeView();
    (void)ShadeView();
    resize(kW, view_place_.top() + 3);
    // Needs all four views, whose pointers it uses without a test.
    SetTabChain();
    // Jobs queued before the thread runs simply stay in reader_jobs_ until it does.
    reader_ = platform::thread::named_thread("ccw-camera", [this] { ReaderLoop(); });
    Refresh();
}

// The order matters: the place is saved while the widgets still exist, the camera thread is ended
// next, and only then is the session left, because queued commands still use it. After the join
// nothing queued would run, so the final stop is called directly.
MN_CameraControlWindow::~MN_CameraControlWindow() {
    if (place_settings_ != nullptr) SavePlace(*place_settings_);
    {
        std::lock_guard lock(reader_mutex_);
        // Set under the mutex so the thread cannot miss it between testing its wait condition and
        // going to sleep.
        reader_stop_ = true;
    }
    reader_wake_.notify_one();
    reader_.join();  // the commands still queued are sent first
    // Sessions stop handing over before anything of the window goes.
    KXC_RemoveControlWindow(this);
    CancelRepeatTimer();
    StopMove();
    Disconnect();
}

// Tab runs through the window's controls in the order of the control table (the pad, the zoom
// buttons and slider, Get Control, presets, day/night, outputs, the tab row ending at F/S V),
// then through the view shown below the tab row (hidden views and disabled controls are passed
// over), and from the view's last control back to the window's first.
void MN_CameraControlWindow::SetTabChain() {
    // Relies on pad_ having the order of kPad. Views are walked in the order of the tab row, and
    // within a view the direct children that accept Tab follow in the order findChildren returns
    // them.
    std::vector<QWidget*> chain(pad_.begin(), pad_.end());
    chain.insert(chain.end(), {slider_, get_control_, presets_, day_, night_});
    for (const auto& output : outputs_) chain.insert(chain.end(), output.begin(), output.end());
    chain.push_back(viewer_shade_);
    for (const TabSpec& tab : kTabs) chain.push_back(tabs_[size_t(tab.kind - 1)]);
    for (QWidget* view : {static_cast<QWidget*>(expose_view_), static_cast<QWidget*>(wb_view_),
                          static_cast<QWidget*>(shade_view_), static_cast<QWidget*>(fs_view_)})
        for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if ((w->focusPolicy() & Qt::TabFocus) != 0 && !w->isWindow()) chain.push_back(w);
    // Links neighbours one pair at a time from the front, so each call continues the chain made by
    // the one before it.
    for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Returns null for an id that is not in kPad. The callers here pass known ids and use the result
// without a test.
nvr_HoldButton* MN_CameraControlWindow::PadButton(int32_t id) const {
    for (size_t i = 0; i < std::size(kPad); ++i)
        if (kPad[i].id == id) return pad_[i];
    return nullptr;
}

void MN_CameraControlWindow::SetCamera(const std::u16string& host, const std::u16string& port, int32_t camera,
                                       const QString& name, Camera* target) {
    setWindowTitle(QString::fromStdU16String(ccw_Title(1, name.toStdU16String())));
    target_.setSubject(target);
    // Must be tested before host_ and camera_ are overwritten below. Binding the same host and
    // camera again keeps a pending one-shot and the known speeds; a change of port alone counts as
    // the same camera.
    if (camera != camera_ || host != host_) {  // another camera: a pending one-shot is not its own
        one_shot_pending_ = false;
        one_shot_timer_->stop();
        pan_tilt_class_ = zoom_speed_mode_ = -1;
    }
    host_ = host;
    camera_ = camera;
    bound_ = true;
    // Binding always drops the shade callback, so BindViewerShade has to be called after
    // SetCamera, not before.
    viewer_shade_set_ = nullptr;  // no tile
    SetViewerShadeLevel(0);
    viewer_shade_->setEnabled(false);
    Connect(host, port, camera);
    // The session may already be connected when it is joined, so the state is taken directly here.
    // If it is not, OnSessionStatus does the same reading when the connection is reported.
    connected_ = GetSession() != nullptr && GetSession()->IsConnected();
    // Has to follow connected_, on which the held right depends.
    TakeSessionsRight();
    if (connected_) {
        RefreshRanges();
        ReadSpeedLevels();
    }
    Refresh();
}

void MN_CameraControlWindow::TakeSessionsRight() {
    // The right the camera's session holds already (its tile asked for it) is the window's too:
    // the controls and Get Control show it from the start, not only after the next notice.
    held_ = connected_ && HasControl();
}

void MN_CameraControlWindow::SetSelectionCount(int32_t count) {
    has_subject_ = true;
    selection_count_ = count;
    Refresh();
}

void MN_CameraControlWindow::Unbind() {
    setWindowTitle(QString::fromStdU16String(ccw_Title(selection_count_, {})));
    Disconnect();
    // A one-shot left pending here would make the window wait for a camera it no longer controls.
    one_shot_pending_ = false;
    one_shot_timer_->stop();
    bound_ = false;
    connected_ = false;
    held_ = false;
    host_.clear();
    camera_ = -1;
    // Cleared before the backlight list is refreshed below, so the value stored there goes to the
    // window's own field and not to the camera just left.
    target_.setSubject(nullptr);
    pan_tilt_class_ = zoom_speed_mode_ = -1;
    night_mode_supported_ = true;  // the next binder tells again
    ++ranges_generation_;  // a read still on its way shows nothing
    panorama_->ClearPicture();
    viewer_shade_set_ = nullptr;
    SetViewerShadeLevel(0);
    viewer_shade_->setEnabled(false);
    RefreshBacklightList();
    StoreCameraKindInViews();
    RefreshZoomRange(false);  // no camera information: no digital zoom, no marker
    Refresh();
}

void MN_CameraControlWindow::BindViewerShade(int32_t level, std::function<void(int32_t)> set_level) {
    viewer_shade_set_ = std::move(set_level);
    SetViewerShadeLevel(level);
    viewer_shade_->setEnabled(true);
}

void MN_CameraControlWindow::SetViewerShadeLevel(int32_t level) {
    // A level without an entry in the list is ignored and the choice shown stays as it is.
    if (level < 0 || level >= viewer_shade_->count()) return;
    const QSignalBlocker block(viewer_shade_);
    viewer_shade_->setCurrentIndex(level);
}

void MN_CameraControlWindow::Show(bool show) {
    shown_ = show;
    // Never placed by the operator: it opens at the top of the video area's right edge.
    if (show && unplaced_ && parentWidget()) {
        // Cleared at the first show, so hiding and showing the window again keeps the place the
        // operator has since given it.
        unplaced_ = false;
        move(FirstFloatingPlace(*parentWidget(), frameGeometry().size(), false));
    }
    ShowView(view_kind_, show);
    // Registered only on showing; hiding does not withdraw it. The destructor does that.
    if (show) KXC_SetControlWindow(this);  // the shown window is the sessions' one
    Refresh();
}

// ---- place and views ----

void MN_CameraControlWindow::RestorePlace(nvr_ClientSettings& settings) {
    // The reference is kept so the destructor can write the place back, so the settings object
    // must outlive the window.
    place_settings_ = &settings;
    const CCW_WindowPlace place = CCW_WindowPlace::From(settings);
    move(place.x, place.y);
    unplaced_ = IsDefaultFloatingPlace(place.x, place.y);
    // Has to be set before Show, which passes view_kind_ on to ShowView.
    view_kind_ = place.view_kind;
    Show(place.shown);
}

void MN_CameraControlWindow::SavePlace(nvr_ClientSettings& settings) const {
    // The normal placement's position, also while maximised or minimised.
    const QRect normal = normalGeometry();
    // A maximised or minimised window reports a position that is no use for restoring, so its
    // normal geometry is taken if it is valid, and the current position otherwise.
    const QPoint at = (isMaximized() || isMinimized()) && normal.isValid() ? normal.topLeft() : pos();
    CCW_WindowPlace place;
    place.x = at.x();
    place.y = at.y();
    place.shown = shown_;
    place.view_kind = view_kind_;
    place.WriteTo(settings);
}

CMN_CCW_ExposeView* MN_CameraControlWindow::ExposeView() {
    if (expose_view_ == nullptr) {
        // The pointer is set before RefreshViews runs, because that function skips views whose
        // pointer is still null. The same order holds in the three functions below.
        expose_view_ = new CMN_CCW_ExposeView(this, [this](uint32_t m, int64_t w, int64_t l) { PostFromView(m, w, l); });
        StoreCameraKindInViews();
        RefreshViews();
    }
    return expose_view_;
}
CMN_CCW_FSView* MN_CameraControlWindow::FSView() {
    if (fs_view_ == nullptr) {
        fs_view_ = new CMN_CCW_FSView(this, [this](uint32_t m, int64_t w, int64_t l) { PostFromView(m, w, l); });
        StoreCameraKindInViews();
        RefreshViews();
    }
    return fs_view_;
}
CMN_CCW_ShadeView* MN_CameraControlWindow::ShadeView() {
    if (shade_view_ == nullptr) {
        shade_view_ = new CMN_CCW_ShadeView(this, [this](uint32_t m, int64_t w, int64_t l) { PostFromView(m, w, l); });
        RefreshViews();
    }
    return shade_view_;
}
CMN_CCW_WBView* MN_CameraControlWindow::WBView() {
    if (wb_view_ == nullptr) {
        wb_view_ = new CMN_CCW_WBView(this, [this](uint32_t m, int64_t w, int64_t l) { PostFromView(m, w, l); });
        RefreshViews();
    }
    return wb_view_;
}

// The pressed tab and the shown view follow the kind; the window's bottom is the view's (3
// pixels below the tab row without a view).
void MN_CameraControlWindow::ShowView(int32_t kind, bool show) {
    if (current_view_ != nullptr) current_view_->hide();
    // Resets every tab first, so the function need not know which one was pressed before and also
    // works when the same view is shown again.
    for (const TabSpec& t : kTabs) {  // the released pictures
        NvrBitmapButton* tab = tabs_[size_t(t.kind - 1)];
        tab->setChecked(false);
        (void)tab->LoadBitmaps(t.up, t.down, 0, t.disabled);
    }
    current_view_ = nullptr;
    // A kind outside 0 to 4, as could come from stored settings, means no view.
    view_kind_ = kind >= 0 && kind <= 4 ? kind : 0;
    switch (view_kind_) {
        case 1: current_view_ = FSView(); break;
        case 2: current_view_ = WBView(); break;
        case 3: current_view_ = ExposeView(); break;
        case 4: current_view_ = ShadeView(); break;
        default: break;
    }
    int bottom = view_place_.top() + 3;
    if (current_view_ != nullptr) {
        view_place_.setSize(current_view_->size());
        current_view_->move(view_place_.topLeft());
        current_view_->show();
        bottom = view_place_.top() + view_place_.height();
        for (const TabSpec& t : kTabs) {  // the pressed tab's pictures
            if (t.kind != view_kind_) continue;
            NvrBitmapButton* tab = tabs_[size_t(t.kind - 1)];
            tab->setChecked(true);
            (void)tab->LoadBitmaps(t.pressed_up, t.pressed_down, 0, t.pressed_disabled);
        }
    }
    // The width stays and the height follows the view, so the window grows and shrinks with the
    // tabs. The fixed size also keeps the operator from resizing it.
    setFixedSize(width(), bottom);
    // stays_hidden_ can keep the window off the screen while shown_ remains true, so what is saved
    // and published is the wish and not the visibility.
    setVisible(show && !(stays_hidden_ && stays_hidden_()));
}

void MN_CameraControlWindow::PostFromView(uint32_t message, int64_t wparam, int64_t lparam) {
    // The apply message carries only the mode, so iris, shutter and gain are taken from the view
    // now. If they were read when the message is handled, a refresh in between could have replaced
    // the user's values.
    if (message == CCW_MSG_EXPOSURE_APPLY && expose_view_ != nullptr) {
        const KXC_ExposureValues values{int32_t(wparam), expose_view_->GetIris(), expose_view_->GetShutterSpeed(),
                                        expose_view_->GetGain()};
        PostExposureMode(int32_t(wparam), values);
        return;
    }
    PostToSelf(message, wparam, lparam);
}

// ---- the sessions' control window ----

KXC_ControlWindowSnapshot MN_CameraControlWindow::Snapshot() const {
    // Returns a copy under the lock, so other threads can ask for the window's state without
    // touching its fields.
    std::lock_guard lock(snapshot_lock_);
    return snapshot_;
}

void MN_CameraControlWindow::Publish() {
    // The copy is built first and the lock is held only for the final move, so readers wait as
    // briefly as possible. Call this after changing any field it reads, or the sessions go on
    // seeing the old state.
    KXC_ControlWindowSnapshot now;
    now.shown = shown_;
    if (bound_) {
        now.target_host = host_;
        // A camera number below 1 is published as 0.
        now.target_camera = camera_ > 0 ? camera_ : 0;
    }
    now.right_held = held_ && HasControl();
    now.one_shot_pending = one_shot_pending_;
    std::lock_guard lock(snapshot_lock_);
    snapshot_ = std::move(now);
}

// The message owns a heap copy of the value, so the sender's object may go as soon as this
// returns. The receiver must ask for the same T, as it checks the payload pointer before using it.
template <class T>
void MN_CameraControlWindow::PostValue(uint32_t message, int64_t wparam, const T& value) {
    (void)platform::qt::post_message(self_.load(), message, platform::thread::Param(wparam), 0,
                                     platform::thread::make_payload(std::make_unique<T>(value)));
}

// This function and the ones down to PostExposureInfo only post, so whichever thread calls them,
// the widgets are changed later in OnHandedOver on the window's own thread.
void MN_CameraControlWindow::UpdateOutputControls(int32_t enable, bool right_held) {
    PostToSelf(kMsgOutputs, enable, right_held ? 1 : 0);
}
void MN_CameraControlWindow::SetFocusMode(int32_t mode) { PostToSelf(kMsgFocusMode, mode); }
void MN_CameraControlWindow::HandExposure(const KXC_ExposureValues& v) { PostValue(kMsgViewValues, kExposureView, v); }
void MN_CameraControlWindow::HandPhotometry(int32_t photometry) { PostToSelf(kMsgPhotometry, photometry); }
void MN_CameraControlWindow::HandShade(const KXC_ShadeValues& v) { PostValue(kMsgViewValues, kShadeView, v); }
void MN_CameraControlWindow::HandWhiteBalance(const KXC_WhiteBalanceValues& v) {
    PostValue(kMsgViewValues, kWhiteBalanceView, v);
}
void MN_CameraControlWindow::PostPolled() { PostToSelf(kMsgPolled, 0); }
void MN_CameraControlWindow::PostNightMode(int32_t mode) { PostToSelf(kMsgNightMode, mode); }
void MN_CameraControlWindow::PostDirectionSpeeds(const std::array<int32_t, 10>& speeds) {
    PostValue(kMsgDirectionSpeeds, 0, speeds);
}
void MN_CameraControlWindow::PostExposureInfo(const KXC_CameraInfoEx& info) { PostValue(kMsgExposureInfo, 0, info); }

void MN_CameraControlWindow::OnHandedOver(platform::thread::Message& m) {
    switch (m.message) {
        case kMsgOutputs:
            // The notice can only narrow what the window knows itself: both of its flags must be
            // set, and the window must still be bound and connected to a model that is neither
            // Axis nor Sony.
            ShowOutputControls(int32_t(m.wparam) != 0 && m.lparam != 0 && bound_ && connected_ && !ccw_IsAxis(Type()) &&
                               !ccw_IsSony(Type()));
            break;
        case kMsgCompensation: OnCompensation(int32_t(m.wparam)); break;
        case kMsgExposureMode:
            if (auto* v = m.payload_as<KXC_ExposureValues>()) OnExposureMode(int32_t(m.wparam), *v);
            break;
        case kMsgFocusMode: {
            // The view shows the session's focus mode as it is now: a notice read before a mode
            // the window has since set would show the older one.
            if (int32_t(m.wparam) >= 0) handed_.focus_mode = int32_t(m.wparam);
            const int32_t now = nvr_CameraControlClient::GetFocusMode();
            // A negative mode from the session means it has none to give, and then the last mode
            // handed over is shown.
            if (fs_view_ != nullptr) fs_view_->SetFocusMode(now >= 0 ? now : handed_.focus_mode);
            break;
        }
        case kMsgPhotometry:
            // The value is kept in any case, but the view is left alone while a metering mode
            // chosen by the user is still on its way, as the older one would flick back into view.
            handed_.photometry = int32_t(m.wparam);
            if (expose_view_ != nullptr && metering_sending_ < 0) expose_view_->SetMeteringMode(handed_.photometry);
            break;
        case kMsgViewValues:
            if (const int64_t view = int64_t(m.wparam); view == kExposureView) {
                if (auto* v = m.payload_as<KXC_ExposureValues>()) {
                    handed_.exposure = *v;
                    if (expose_view_ != nullptr) expose_view_->SetExposureValues(v->mode, v->iris, v->shutter, v->gain);
                }
            } else if (view == kShadeView) {
                if (auto* v = m.payload_as<KXC_ShadeValues>()) {
                    handed_.shade = *v;
                    // A level the user has just chosen wins over the one handed over until the
                    // camera thread has stored it.
                    if (shade_view_ != nullptr && !shade_sending_.has_value())
                        shade_view_->SetSmartShade(v->on != 0, v->value);
                }
            } else if (auto* v = m.payload_as<KXC_WhiteBalanceValues>()) {
                ShowWhiteBalance(*v, false);
            }
            break;
        // The wParam is 0 from the session's poll and 1 from the one-shot timer.
        case kMsgPolled: ReadWhiteBalance(m.wparam != 0); break;
        case kMsgNightMode:
            handed_.night_mode = int32_t(m.wparam);
            UpdateNightModeControls(int32_t(m.wparam));
            break;
        case kMsgDirectionSpeeds:
            if (auto* v = m.payload_as<std::array<int32_t, 10>>()) {
                handed_.direction_speeds = *v;
                ShowSpeedInfo(*v);
            }
            break;
        case kMsgExposureInfo:
            if (auto* v = m.payload_as<KXC_CameraInfoEx>()) {
                handed_.exposure_info = *v;
                if (bound_ && expose_view_ != nullptr)
                    expose_view_->SetExposureValues(v->exposure_mode, v->iris_value, v->shutter_value, v->gain_value);
            }
            break;
        default: OnViewMessage(m); break;
    }
}

void MN_CameraControlWindow::PostCompensation(int32_t value) { PostToSelf(kMsgCompensation, value); }
void MN_CameraControlWindow::PostExposureMode(int32_t mode, const KXC_ExposureValues& view) {
    PostValue(kMsgExposureMode, mode, view);
}

// A compensation value of 0 is only reported; the others also go to the camera.
void MN_CameraControlWindow::OnCompensation(int32_t value) {
    // Other cameras have no use for this message, so neither the camera nor the owner hears of it.
    if (!bound_ || !IsKxR5OrNewerCamera()) return;
    StoreBacklightValue(value);
    if (value != 0) {
        const int32_t camera = camera_;
        Send([this, camera, value] { (void)SetBacklightLevel(camera, value); });
    }
    PostToOwner(CCW_MSG_COMPENSATION, value);
}

// Shutter priority (2) and manual (3) send the view's values only when the camera already runs
// that mode, else -1 (the camera's choice); the automatic modes keep the camera's values and
// tell the owner that the compensation no longer applies (-1).
void MN_CameraControlWindow::OnExposureMode(int32_t mode, const KXC_ExposureValues& view) {
    if (!bound_ || !IsKxR5OrNewerCamera()) return;
    if (mode != 2 && mode != 3) PostToOwner(CCW_MSG_COMPENSATION, -1);
    // Only type 15 is asked for its current mode. For the others current equals the requested
    // mode, so in modes 2 and 3 the view's values are always sent.
    const bool read_first = Type() == 15;
    const int32_t camera = camera_;
    ReadOffThread(
        [this, camera, mode, view, read_first]() -> std::function<void()> {
            int32_t current = mode, iris = 0, shutter = 0, gain = 0;
            // A failed read falls back to the requested mode. With type 15 running mode 3 and mode
            // 2 requested, current is 3 and the shutter goes out as -1; asked again in mode 2, the
            // view's shutter speed is sent.
            if (read_first && !GetExposure(camera, current, iris, shutter, gain)) current = mode;
            if (mode == 2) {
                iris = -1, gain = -1;
                shutter = current == 2 ? view.shutter : -1;
            } else if (mode == 3) {
                if (current == 3)
                    iris = view.iris, shutter = view.shutter, gain = view.gain;
                else
                    iris = -1, shutter = -1, gain = -1;
            }
            (void)SetExposure(camera, mode, iris, shutter, gain);
            // The mode may change the shutter speeds the camera offers.
            std::vector<int32_t> list = GetShutterSpeedList(camera);
            // An empty list gives an empty answer, so the view keeps the speeds it already has.
            if (list.empty()) return {};
            return [this, camera, list = std::move(list)] {
                // Runs back on the UI thread, where another camera may have been bound since; its
                // view must not get this camera's shutter speeds.
                if (expose_view_ != nullptr && camera == camera_) expose_view_->SetShutterList(list);
            };
        },
        true);
}

void MN_CameraControlWindow::OneShotWhiteBalance() {
    const int32_t type = Type();
    // Only types 11 and 15 have the one-shot here, and ReadWhiteBalance, which finds its end, has
    // the same limit.
    if (!bound_ || (type != 11 && type != 15)) return;
    const int32_t camera = camera_;
    Send([this, camera] { (void)SetWhiteBalanceMode(camera, 7); });
    one_shot_pending_ = true;
    // Cleared with each request, so a mode 7 seen during an earlier one-shot does not count for
    // this one.
    one_shot_seen_ = false;
    one_shot_timer_->start(int(kxc_ScaledSeconds(kOneShotWaitSeconds).count()));
    if (wb_view_ != nullptr) {
        wb_view_->SetOneShotPending(true);
        // The view keeps its mode list off while a one-shot is pending, so the enabling is applied
        // again after the flag has changed.
        EnableWhiteBalanceView(enables_.white_balance);
    }
    Publish();
}

void MN_CameraControlWindow::ReadWhiteBalance(bool after_wait) {
    const int32_t type = Type();
    if (!bound_ || GetSession() == nullptr || (type != 11 && type != 15)) return;
    const int32_t camera = camera_;
    ReadOffThread([this, camera, after_wait]() -> std::function<void()> {
        KXC_WhiteBalanceValues v;
        {
            Pin pin(*this, true);
            // A camera that cannot be reached or read gives no answer, so the values shown remain
            // and a pending one-shot stays pending.
            if (!pin || !pin->ReadCameraParams(camera, v.white_balance, v.red_gain, v.blue_gain)) return {};
        }
        return [this, camera, after_wait, v]() mutable {
            if (camera != camera_) return;
            // The right is filled in here and not on the camera thread, because held_ belongs to
            // the UI thread and may have changed during the read.
            v.right_held = held_ && HasControl();
            ShowWhiteBalance(v, after_wait);
        };
    });
}

// A mode other than one-shot (7) is the settled one and ends the wait, once the camera has been
// seen in one-shot or the wait's own re-read says so: the one-shot request is sent by the
// session's thread, so a value read or handed over before it reached the camera is an old one.
void MN_CameraControlWindow::ShowWhiteBalance(const KXC_WhiteBalanceValues& values, bool after_wait) {
    handed_.white_balance = values;
    if (values.white_balance == 7) one_shot_seen_ = true;
    // Take a request made in mode 1. A late reading of 1 arrives with neither flag set and is
    // passed over; then 7 sets one_shot_seen_, and the next 1 ends the wait. If 7 is never seen, a
    // reading other than 7 after the timer ends it; if that reading is still 7, the wait goes on
    // until a later value differs.
    if (values.white_balance != 7 && one_shot_pending_ && (one_shot_seen_ || after_wait)) {
        one_shot_pending_ = false;
        one_shot_timer_->stop();
        Publish();
    }
    if (wb_view_ != nullptr) {
        // The pending flag goes to the view first, since the enabling at the end depends on it.
        wb_view_->SetOneShotPending(one_shot_pending_);
        wb_view_->ShowValues(values.white_balance, values.red_gain, values.blue_gain, held_ && HasControl());
        EnableWhiteBalanceView(enables_.white_balance);
    }
}

// ---- callbacks: post only ----

void MN_CameraControlWindow::ConnectionCallback(int32_t status, int32_t) { PostToSelf(kMsgConnection, status); }
void MN_CameraControlWindow::PtzCallback() { PostToSelf(kMsgPosition, 0); }
void MN_CameraControlWindow::ControlCallback(int32_t state) { PostToSelf(kMsgControl, state); }
// The session's own notice of a focus change (the control window seam hands the mode over only
// while the window is shown): the view shows the session's mode (-1: read it there).
void MN_CameraControlWindow::FocusCallback() { PostToSelf(kMsgFocusMode, -1); }
// The base class handles the notice first, so the message posted afterwards finds its state
// already up to date.
void MN_CameraControlWindow::CameraInfoCallback() {
    GMH_CameraMovementHandler::CameraInfoCallback();
    PostToSelf(kMsgCameraInfo, 0);
}
void MN_CameraControlWindow::ControlTimeCallback(int32_t seconds) {
    // Only the end of the control time matters here, and it is handled as control state 0. Other
    // remaining times are ignored.
    if (seconds == 0) PostToSelf(kMsgControl, 0);
}

void MN_CameraControlWindow::PostToSelf(uint32_t message, int64_t wparam, int64_t lparam) {
    (void)platform::qt::post_message(self_.load(), message, platform::thread::Param(wparam),
                                     platform::thread::Param(lparam));
}

void MN_CameraControlWindow::PostToOwner(uint32_t message, int64_t wparam) {
    // Without an owner the notice is dropped, so a window made without a parent works before an
    // owner is named.
    if (owner_ != nullptr) (void)platform::qt::post_message(owner_, message, platform::thread::Param(wparam), 0);
}

void MN_CameraControlWindow::customEvent(QEvent* event) {
    auto* posted = platform::qt::PostedMessageEvent::from(event);
    // Custom events that are not posted messages belong to Qt or the base class and are passed on.
    if (posted == nullptr) return QDialog::customEvent(event);
    platform::thread::Message& m = posted->message();
    switch (m.message) {
        case kMsgConnection: OnSessionStatus(int32_t(m.wparam)); break;
        case kMsgControl: OnControlState(int32_t(m.wparam)); break;
        case kMsgPosition: RefreshPosition(); break;
        case kMsgCameraWorkDone:
            // Pairs with the increment made when the job was queued. Every job posts this message
            // while the window is open, even one with an empty answer, so the count returns to
            // zero when the queue is done.
            --work_pending_;
            if (auto* show = m.payload_as<std::function<void()>>(); show != nullptr && *show) (*show)();
            break;
        case kMsgCameraInfo:
            if (connected_) {
                RefreshRanges();
                ReadSpeedLevels();
            }
            RefreshBacklightList();
            Refresh();
            break;
        default: OnHandedOver(m); break;
    }
}

void MN_CameraControlWindow::OnSessionStatus(int32_t status) {
    // Messages already in the event queue survive an Unbind, and one of them must not mark the
    // window as connected again.
    if (!bound_) return;  // a notice of the session left when unbinding
    if (status == 0) {
        connected_ = true;
        TakeSessionsRight();
        RefreshRanges();
        ReadSpeedLevels();
        // Fills the list as soon as the camera answers, but enables it only with the right held.
        FillPresetList(held_);
    } else if (status >= 1 && status <= 3) {
        connected_ = false;
        held_ = false;
        RefreshZoomRange(false);  // a stretched digital range goes back to the plain one
    }
    RefreshBacklightList();
    Refresh();
}

void MN_CameraControlWindow::OnControlState(int32_t state) {
    // The flag tells whether the last renewal came from activity in a view. The notice uses it up
    // and returns the value to keep for the next one.
    const CCW_ControlNoticeEffect effect = ccw_ControlNotice(state, activity_renewal_);
    activity_renewal_ = effect.activity_after;
    if (state == 1) {
        held_ = true;
        const int32_t focus = nvr_CameraControlClient::GetFocusMode();
        if (fs_view_ != nullptr) fs_view_->SetFocusMode(focus);
        RefreshExposureModes();
        RefreshWhiteBalanceView();
        RefreshShadeView();
        // The camera takes the window's focus mode and the speeds it knows.
        SyncSpeedRadios();
        // Copied before queuing, since the camera thread must not read the window's fields while
        // the UI thread may change them. A value of -1 means the speed is not known and is not
        // sent.
        const int32_t pan_tilt = pan_tilt_class_, zoom = zoom_speed_mode_;
        Send([this, pan_tilt, zoom] {
            // Read here, after any focus mode the window queued before has been set.
            const int32_t now = nvr_CameraControlClient::GetFocusMode();
            if (now >= 0) nvr_CameraControlClient::SetFocusMode(now, 0);
            if (pan_tilt >= 0) SetPanTiltSpeedMode(pan_tilt);
            if (zoom >= 0) SetZoomSpeedMode(zoom);
        });
        FillPresetList(true);
    } else if (effect.disable) {
        // Cleared before the refreshes below, which take the right from it.
        held_ = false;
        FillPresetList(false);
        RefreshExposureModes();
        RefreshWhiteBalanceView();
        RefreshShadeView();
    }
    // A notice that neither grants nor takes the right needs no full refresh; only the published
    // state and the button's pictures are brought up to date.
    if (effect.enable || effect.disable) {
        Refresh();
    } else {
        Publish();
        UpdateGetControlButton(!effect.held_pictures ? CCW_GetControlPictures::NotHeld
                               : GetCameraControlOwner() == NVR_CAMCTRL_OWNER_MAIN_VIEW
                                   ? CCW_GetControlPictures::HeldMainView
                                   : CCW_GetControlPictures::HeldSettingDialog);
    }
}

// Not held 751/752/753; held 754/755/3031 while the main view owns camera control, 3031/755/3031
// while a setting dialog does; the button takes the normal picture's size.
void MN_CameraControlWindow::UpdateGetControlButton(CCW_GetControlPictures pictures) {
    // Reached from every refresh, so the pictures are loaded again only when the set changes.
    if (get_control_pictures_ == pictures) return;
    get_control_pictures_ = pictures;
    switch (pictures) {
        case CCW_GetControlPictures::NotHeld:
            (void)get_control_->LoadBitmaps(751, 752, 0, 753);
            break;
        case CCW_GetControlPictures::HeldMainView:
            (void)get_control_->LoadBitmaps(754, 755, 0, 3031);
            break;
        case CCW_GetControlPictures::HeldSettingDialog:
            (void)get_control_->LoadBitmaps(3031, 755, 0, 3031);
            break;
    }
    get_control_->SizeToContent();
}

int32_t MN_CameraControlWindow::Type() {
    KXC_CameraObject* o = GetSession();
    // Depends on the connection as well as the record, so the type can change when a session
    // connects. Without a session it is 0; code that keeps a type across a status change has to
    // ask again.
    return o == nullptr ? 0 : int32_t(KXC_CameraTypeOfServer(o->record(), o->IsConnected()));
}

// Can be called at any time and as often as needed. It takes nothing from the caller, so every
// event that changes a field used here only has to set it and call this.
void MN_CameraControlWindow::Refresh() {
    CameraControlInputs in;
    in.type = Type();
    in.head_class = IsHeadless() ? 3 : 0;
    in.bound = bound_;
    // Both must hold: the session may be up while the camera behind it is not available.
    in.connected = connected_ && IsCameraAvailable();
    in.held = held_ && HasControl();
    in.owner = GetCameraControlOwner() == NVR_CAMCTRL_OWNER_MAIN_VIEW ? CCW_Owner::MainView
                                                                      : CCW_Owner::SettingDialog;
    in.has_subject = has_subject_;
    in.selection_count = selection_count_;
    in.night_selected = night_->isChecked();
    enables_ = CameraControlState::Evaluate(in);
    ++enables_applied_;
    const CameraControlEnables& e = enables_;
    for (size_t i = 0; i < std::size(kPad); ++i) {
        const int32_t code = kPad[i].code;
        // Three separate permissions for one table: code 11 follows the zoom flag, -1 the home
        // flag and 1 to 8 the directions.
        const bool on = code >= 10 ? e.zoom : code < 0 ? e.home : e.directions;
        // A held button turned off gets no release: it lets go here, so the camera stops.
        if (!on && pad_[i]->isDown()) OnPad(kPad[i].id, NVR_HOLD_RELEASED);
        pad_[i]->setEnabled(on);
    }
    slider_->setEnabled(e.zoom);
    PlaceZoomMarker();
    get_control_->setEnabled(e.get_control);
    UpdateGetControlButton(e.pictures);
    if (!in.bound || !in.connected) {  // nothing to choose from: emptied, the choice remembered
        const QSignalBlocker block(presets_);
        // Remembered only once. Further refreshes while disconnected find the list empty, and
        // taking its index of -1 then would lose the choice.
        if (remembered_preset_ < 0) remembered_preset_ = presets_->currentIndex();
        presets_->clear();
    }
    // Only an empty list is switched off here; one with entries keeps the state FillPresetList
    // gave it.
    if (!e.presets && presets_->count() == 0) presets_->setEnabled(false);
    UpdateDayNightControls(e.day_night);
    ShowOutputControls(e.outputs);
    panorama_->SetActive(e.panorama_active);
    if (!e.panorama_shown) panorama_->ClearPicture();
    RefreshViews();
    // Comes last, when all the fields the sessions may ask for are settled.
    Publish();
}

void MN_CameraControlWindow::FillPresetList(bool enabled) {
    const QSignalBlocker block(presets_);
    if (remembered_preset_ < 0) remembered_preset_ = presets_->currentIndex();
    presets_->clear();
    const int32_t type = Type();
    std::vector<std::u16string> names;
    // Without names to show, the remembered choice is dropped as well, so a later list starts at
    // its first entry.
    if (!bound_ || ccw_IsAxis(type) || ccw_IsSony(type) || !GetPresetNames(names, ui_language_)) {
        remembered_preset_ = -1;
        presets_->setEnabled(false);
        return;
    }
    for (const std::u16string& n : names) presets_->addItem(QString::fromStdU16String(n));
    // The remembered entry is restored if it still exists. With 6 remembered and four names the
    // first entry is selected instead.
    presets_->setCurrentIndex(remembered_preset_ >= 0 && remembered_preset_ < presets_->count() ? remembered_preset_ : 0);
    presets_->setEnabled(enabled && presets_->count() > 0);
}

void MN_CameraControlWindow::OnPresetChosen(int index) {
    PostToOwner(CCW_MSG_USER_OPERATION, 0);
    remembered_preset_ = index;
    // While the configuration sheet is open the choice is only reported to the owner and the
    // camera does not move.
    if (ConfigSheetVisible()) {
        PostToOwner(CCW_MSG_PRESET, index);
        return;
    }
    // The move, then the backlight of the same named preset.
    ReadOffThread(
        [this, index]() -> std::function<void()> {
            // Both steps share one job, so no other queued command can come between the move and
            // the reading of the same preset.
            GoToPreset(index, true);
            int32_t pan = 0, tilt = 0, zoom = 0;
            uint8_t backlight = 0;
            const bool read = GetPreset(index, pan, tilt, zoom, backlight);
            return [this, read, backlight] {
                // The preset stores only whether there is backlight compensation: non-zero is kept
                // as value 6 and zero as 4. If the read fails the value kept so far stays, and the
                // list is refreshed from it.
                if (read) StoreBacklightValue(backlight != 0 ? 6 : 4);
                RefreshBacklightList();
            };
        },
        true);
}

void MN_CameraControlWindow::UpdateDayNightControls(bool enable) {
    KXC_CameraObject* o = GetSession();
    // 3 stands for no night mode. It is the result when anything needed is missing, and it leaves
    // both radios cleared and disabled.
    int32_t n = bound_ && o != nullptr && connected_ && night_mode_supported_ ? o->GetNightMode(camera_) : 3;
    // A choice still on its way replaces the camera's answer, but only on a camera that has the
    // mode. A value of 2 matches neither radio, so both stay clear although they can be used.
    if (n < 3 && night_mode_sending_ >= 0) n = night_mode_sending_;
    day_->setChecked(n == 0);
    night_->setChecked(n == 1);
    day_->setEnabled(n < 3 && enable);
    night_->setEnabled(n < 3 && enable);
}

// The camera's night mode as the session polled it (3: none): the radios show it, enabled while
// the right is held; the white balance view follows, as it is off at night.
void MN_CameraControlWindow::UpdateNightModeControls(int32_t state) {
    const bool held = bound_ && connected_ && held_ && HasControl();
    const bool supported = state >= 0 && state < 3 && bound_ && night_mode_supported_;
    // The user's choice on its way to the camera is shown until the session has it.
    const int32_t shown = supported && night_mode_sending_ >= 0 ? night_mode_sending_ : state;
    day_->setChecked(supported && shown == 0);
    night_->setChecked(supported && shown == 1);
    day_->setEnabled(supported && held);
    night_->setEnabled(supported && held);
    // Must follow the lines that set the radios, because EnableWhiteBalanceView looks at whether
    // Night is checked.
    EnableWhiteBalanceView(held && ccw_IsKxR3OrR61(Type()));
}

void MN_CameraControlWindow::OnDayNight(int32_t mode) {
    day_->setChecked(mode == 0);
    night_->setChecked(mode == 1);
    if (GetSession() == nullptr) return;
    // From here until the job's answer the refreshes show this mode, so a poll with the older
    // state does not turn the radios back.
    night_mode_sending_ = mode;
    const int32_t camera = camera_;
    ReadOffThread(
        [this, camera, mode]() -> std::function<void()> {
            {
                Pin pin(*this, true);
                // Without a session to work on the commands are skipped, but the answer still runs
                // and clears the pending choice.
                if (pin) {
                    (void)RenewControl();
                    (void)pin->SetNightMode(camera, mode);
                    (void)pin->SetIrLight(camera, 0);
                }
            }
            return [this, mode] {
                // Cleared only by the answer to the latest choice. After Night and then quickly
                // Day, the answer for 1 finds 0 waiting and leaves it for its own answer.
                if (night_mode_sending_ == mode) night_mode_sending_ = -1;
                Refresh();
            };
        },
        true);
    // Applies the choice at once to what depends on it, such as the white balance view, without
    // waiting for the camera.
    Refresh();
}

void MN_CameraControlWindow::ShowOutputControls(bool enable) {
    int32_t count = 0;
    std::array<uint8_t, 3> states{};
    KXC_CameraObject* o = GetSession();
    const int32_t type = Type();
    // For the excluded models and without a connection the count stays 0, which clears and
    // disables all three rows.
    if (bound_ && o != nullptr && connected_ && !ccw_IsAxis(type) && !ccw_IsSony(type)) o->GetOutputStates(count, states);
    for (int32_t k = 0; k < 3; ++k) {
        const bool shown = k < count;
        // A state being sent wins over the camera's own; -1 means nothing is being sent.
        const bool state_on = sending_[k] >= 0 ? sending_[k] != 0 : states[size_t(k)] != 0;
        for (int on = 0; on < 2; ++on) {
            QRadioButton* r = outputs_[size_t(k)][size_t(on)];
            r->setEnabled(shown && enable);
            // With two outputs and the second on, row 2 has ON checked and OFF clear, while row 3
            // has both clear: the test of shown keeps a missing output from appearing as OFF.
            r->setChecked(shown && (on == 1) == state_on);
        }
    }
}

void MN_CameraControlWindow::OnOutput(int32_t output, bool on) {
    outputs_[size_t(output - 1)][0]->setChecked(!on);
    outputs_[size_t(output - 1)][1]->setChecked(on);
    if (GetSession() == nullptr) return;
    const int32_t state = on ? 1 : 0;
    // Kept per output, so switching one does not disturb the display of another.
    sending_[output - 1] = state;
    ReadOffThread(
        [this, output, state]() -> std::function<void()> {
            {
                Pin pin(*this, true);
                if (pin) {
                    (void)RenewControl();
                    (void)pin->SetExternalOutput(output, uint8_t(state));
                }
            }
            return [this, output, state] {
                if (sending_[output - 1] == state) sending_[output - 1] = -1;
                Refresh();
            };
        },
        true);
}

void MN_CameraControlWindow::SetOutputState(int32_t output, bool on) {
    // Changes the radios only and sends nothing to the camera. Outputs are numbered from 1, and
    // other numbers are ignored because they would index outside the array.
    if (output < 1 || output > 3) return;
    outputs_[size_t(output - 1)][0]->setChecked(!on);
    outputs_[size_t(output - 1)][1]->setChecked(on);
}

// Stores and shows a value that was set elsewhere; no command goes to the camera, unlike in
// OnCompensation.
void MN_CameraControlWindow::SetBacklightCompensation(int32_t value) {
    StoreBacklightValue(value);
    if (expose_view_ == nullptr) return;
    const int32_t kind = GetSession() != nullptr ? KXC_BacklightControlKind(KXC_CameraType(Type())) : 2;
    expose_view_->FillCompensationList(kind, value);
}

Camera* MN_CameraControlWindow::GetTargetCamera() const { return static_cast<Camera*>(target_.subject()); }

int32_t MN_CameraControlWindow::BacklightValue() const {
    // The value belongs to the bound camera object if there is one, so it is shared with whoever
    // else uses that object. The window's own field serves only without it, and
    // StoreBacklightValue makes the same choice.
    const Camera* target = GetTargetCamera();
    return target != nullptr ? target->GetBacklightState() : backlight_value_;
}

void MN_CameraControlWindow::StoreBacklightValue(int32_t value) {
    if (Camera* target = GetTargetCamera())
        target->SetBacklightState(value);
    else
        backlight_value_ = value;
}

// Works on the caller's thread and does not go through the queue. It returns -1 without a session
// and also when the focus mode is not 1, so -1 does not by itself mean a failure.
int32_t MN_CameraControlWindow::GetFocusValue() {
    Pin pin(*this, true);
    if (!pin) return -1;
    const int32_t camera = GetCameraNumber();
    return pin->GetFocusMode(camera) == 1 ? pin->GetFocusValue(camera) : -1;
}

void MN_CameraControlWindow::SetExposureControls(int32_t mode, int32_t iris, int32_t shutter, int32_t gain) {
    if (bound_ && expose_view_ != nullptr) expose_view_->SetExposureValues(mode, iris, shutter, gain);
}

void MN_CameraControlWindow::SetWhiteBalanceControls(int32_t mode, int32_t red, int32_t blue) {
    if (wb_view_ != nullptr) wb_view_->ShowValues(mode, red, blue, held_ && HasControl());
}

void MN_CameraControlWindow::OnPad(int32_t id, int code) {
    const PadSpec* pad = nullptr;
    for (const PadSpec& p : kPad)
        if (p.id == id) pad = &p;
    // An id outside the table does nothing.
    if (pad == nullptr) return;
    if (code == NVR_HOLD_PUSHED) {
        PostToOwner(CCW_MSG_USER_OPERATION, 0);
        // Starts the repetition for a button that stays pressed; the release or Refresh must
        // cancel it.
        ScheduleRepeat();
        if (pad->code < 0) {
            // Home goes to pan 0 and tilt 0 with the slider's maximum as zoom, the end opposite
            // telephoto. It is read here because the camera thread must not touch widgets.
            const int32_t zoom = slider_->maximum();
            Send([this, zoom] { (void)MovePtzTo(0, 0, zoom); });
        } else {
            const int32_t direction = pad->code;
            Send([this, direction] { Move(direction); });
        }
    } else if (code == NVR_HOLD_RELEASED) {
        // The repetition ends before the stop is queued, so no further move is started behind the
        // stop.
        CancelRepeatTimer();
        // Zoom and pan/tilt have separate stops, so the pressed button's code picks the one to
        // send. Home moves to a fixed place and needs none.
        if (pad->code >= 10)
            Send([this] { Move(int32_t(GMH_Direction::StopZoom)); });
        else if (pad->code > 0)
            Send([this] { Move(int32_t(GMH_Direction::StopPanTilt)); });
    }
}

// ---- zoom ----

struct MN_CameraControlWindow::RangesRead {
    KXC_CameraObject::MovementRanges ranges;
    std::vector<uint8_t> picture;
    int32_t width = 0, height = 0;
};

void MN_CameraControlWindow::RefreshRanges() {
    const int32_t camera = GetCameraNumber();
    // Each request takes a new number. If requests 4 and 5 are both on their way, the answer to 4
    // finds 5 current and is dropped; Unbind raises the number too, which cancels whatever is
    // still running.
    const uint64_t generation = ++ranges_generation_;
    ReadOffThread([this, camera, generation]() -> std::function<void()> {
        // Held by a shared pointer because the answer is copied when it is posted, and the picture
        // should not be copied with it.
        auto read = std::make_shared<RangesRead>();
        {
            Pin pin(*this, true);
            // If any of these fails the answer is empty and the ranges shown before stay.
            if (!pin || !pin->IsConnected() || !pin->GetMovementRanges(camera, read->ranges)) return {};
            read->picture = pin->GetPanoramaImage(camera, read->width, read->height);
        }
        return [this, read, generation] {
            if (generation == ranges_generation_) ShowRanges(*read);
        };
    });
}

void MN_CameraControlWindow::ShowRanges(const RangesRead& read) {
    const KXC_CameraObject::MovementRanges& r = read.ranges;
    const std::vector<uint8_t>& picture = read.picture;
    const int32_t width = read.width, height = read.height;
    ++ranges_shown_;
    PanoramaGeometry::Ranges ranges;
    ranges.pan_left = r.ends.left, ranges.tilt_up = r.ends.top, ranges.pan_right = r.ends.right,
    ranges.tilt_down = r.ends.bottom;
    ranges.zoom_tele = r.zoom_tele, ranges.zoom_wide = r.zoom_wide;
    ranges.limit_left = r.limits.left, ranges.limit_top = r.limits.top, ranges.limit_right = r.limits.right,
    ranges.limit_bottom = r.limits.bottom;
    ranges.zoom_limit_tele = r.limit_tele, ranges.zoom_limit_wide = r.limit_wide;
    panorama_->SetRanges(ranges);
    // The stops and the type must be set before the range is computed, and the range before the
    // position is shown, since each step maps zoom values with the one before.
    zoom_.stops = ccw_ZoomStops(r.limit_tele, r.limit_wide);
    zoom_.type = Type();
    RefreshZoomRange(true);
    RefreshPosition();
    // Domes get no picture here, though one may have been read.
    if (!ccw_IsDome(zoom_.type)) panorama_->SetPicture(picture, width, height, true);
    Refresh();
}

// The first function runs on the camera thread and must not touch widgets or fields of the UI
// thread. The function it returns runs later on the UI thread and is the place for both. Mark a
// job as a command if it must still go out when the window closes.
void MN_CameraControlWindow::ReadOffThread(std::function<std::function<void()>()> read, bool command) {
    ++work_pending_;
    {
        std::lock_guard lock(reader_mutex_);
        reader_jobs_.push_back({std::move(read), command});
    }
    reader_wake_.notify_one();
}

// Wraps a command as a job with an empty answer. It shares the queue with the reads, so a read
// queued after a command sees its effect, and a stop queued after a move is sent after it.
void MN_CameraControlWindow::Send(std::function<void()> command) {
    ++work_pending_;
    {
        std::lock_guard lock(reader_mutex_);
        reader_jobs_.push_back({[command = std::move(command)]() -> std::function<void()> {
                                    command();
                                    return {};
                                },
                                true});
    }
    reader_wake_.notify_one();
}

void MN_CameraControlWindow::ReaderLoop() {
    // The lock is held except while a job runs, so the UI thread can go on queuing during a slow
    // camera call.
    std::unique_lock lock(reader_mutex_);
    for (;;) {
        // The condition is tested before sleeping, so a job queued before the thread got here is
        // taken without a wake-up.
        reader_wake_.wait(lock, [this] { return reader_stop_ || !reader_jobs_.empty(); });
        if (reader_stop_) {
            // Closing: the commands go out (a stop must reach the camera), the reads are dropped.
            while (!reader_jobs_.empty()) {
                Job job = std::move(reader_jobs_.front());
                reader_jobs_.pop_front();
                // Skipped with the lock still held, as nothing is run. For a job such as a preset
                // move, marked as a command, the run below is made but its answer is dropped,
                // because there is no window left to show it.
                if (!job.command) continue;
                lock.unlock();
                (void)job.run();
                lock.lock();
            }
            return;
        }
        Job job = std::move(reader_jobs_.front());
        reader_jobs_.pop_front();
        lock.unlock();
        // The answer is posted to the window: dropped with it when it is gone first.
        PostValue(kMsgCameraWorkDone, 0, job.run());
        lock.lock();
    }
}

void MN_CameraControlWindow::RefreshPosition() {
    KXC_CameraObject* o = GetSession();
    if (o == nullptr) return;
    int32_t camera = 0, pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    if (o->GetPtzPosition(camera, pan, tilt, zoom, backlight)) {
        // Runs only with a position from the session; without one the panorama and the slider keep
        // what they show.
        panorama_->SetCurrentView(pan, tilt, zoom);
        // The camera's pan/tilt speeds are relative to its view angle: with the right held, the
        // speed class the focus/speed view shows is set again for the new zoom.
        if (fs_view_ != nullptr && held_ && HasControl() && pan_tilt_class_ >= 0 && pan_tilt_class_ <= 2) {
            // Only classes 0 to 2 are sent again; with the class still unknown (-1) the camera
            // keeps its speeds.
            const int32_t speed_class = pan_tilt_class_;
            Send([this, speed_class] { SetPanTiltSpeedMode(speed_class); });
        }
        // Through the middle of the range, so the slider repaints its thumb.
        const QSignalBlocker block(slider_);
        slider_->setValue(slider_->minimum() + (slider_->maximum() - slider_->minimum()) / 2);
        slider_->setValue(zoom_.ToPosition(zoom));
    }
    RefreshZoomRange(true);
    const int32_t focus = nvr_CameraControlClient::GetFocusMode();
    // While a focus mode chosen by the user is still queued, the session's mode is the older one
    // and is not shown.
    if (fs_view_ != nullptr && focus >= 0 && focus_sending_ == 0) fs_view_->SetFocusMode(focus);
    panorama_->update();
}

void MN_CameraControlWindow::RefreshZoomRange(bool extend) {
    int32_t available = 0, boundary = 0;
    if (GetDigitalZoomInfo(GetCameraNumber(), available, boundary)) {
        zoom_.digital_available = available != 0;
        zoom_.boundary = boundary;
    } else {
        zoom_.digital_available = false;  // no camera information: no digital zoom known
    }
    // Back to the standard height, its bottom kept.
    if (slider_->height() != slider_height_) {
        // A slider with its top at 10 and a height of 120 ends at 130; with a standard height of
        // 100 it is moved to 130 - 100 = 30.
        const QRect at = slider_->geometry();
        slider_->setGeometry(at.left(), at.bottom() + 1 - slider_height_, at.width(), slider_height_);
    }
    const std::pair<int32_t, int32_t> range = zoom_.Range(extend);
    if (range != std::pair(zoom_.min, zoom_.max)) {
        // Keep the thumb on the same zoom across the change of mapping.
        const int32_t zoom = zoom_.ToZoom(slider_->value());
        // The zoom had to be read before this line: ToZoom and ToPosition both use the stored
        // range, so the same thumb position would mean another zoom afterwards.
        std::tie(zoom_.min, zoom_.max) = range;
        // Setting the range and value here is a change of display and not the user's doing, so the
        // slider's signals are held back.
        const QSignalBlocker block(slider_);
        slider_->setRange(zoom_.min, zoom_.max);
        slider_->setValue(zoom_.ToPosition(zoom));
    }
    // Done even when the range is unchanged, because the boundary or the slider's height may have
    // changed alone.
    PlaceZoomMarker();
    UpdateZoomInButton();
}

// The marker sits at the thumb's left edge and vertical centre with the thumb at B; it shows
// wherever B lies inside the slider's range, with or without the right.
void MN_CameraControlWindow::PlaceZoomMarker() {
    const bool shown = zoom_.MarkerShown();
    if (shown) {
        // The boundary is a zoom value, so it is mapped to a slider position first and then to the
        // thumb's rectangle there. The cast holds because the constructor makes slider_ a
        // ZoomTrackbar.
        const QRect thumb = static_cast<ZoomTrackbar*>(slider_)->HandleRect(zoom_.ToPosition(zoom_.boundary));
        // The marker is a child of the window and the rectangle is in the slider's coordinates,
        // hence the mapping.
        zoom_marker_->move(slider_->mapTo(this, QPoint(thumb.left(), thumb.center().y())));
        zoom_marker_->raise();
    }
    zoom_marker_->setVisible(shown);
}

void MN_CameraControlWindow::UpdateZoomInButton() {
    const bool digital = zoom_.DigitalPictures(slider_->sliderPosition());
    // Called on every change of position, but the pictures are loaded again only when the boundary
    // is crossed.
    if (digital == zoom_in_digital_) return;
    zoom_in_digital_ = digital;
    nvr_HoldButton* b = PadButton(kZoomIn);
    (void)(digital ? b->LoadBitmaps(872, 871, 0, 873) : b->LoadBitmaps(745, 746, 0, 747));
    b->update();
}

void MN_CameraControlWindow::OnSliderAction(int action) {
    // Thumb tracking sends nothing; a wheel step also comes as a move, with the thumb not held.
    if (action == QAbstractSlider::SliderMove && (slider_->isSliderDown() || wheel_delta_ == 0)) {
        wheel_delta_ = 0;
        return;
    }
    // Actions that get this far are keys, page clicks and wheel steps, each of which is complete
    // in itself and is sent at once.
    int32_t position = slider_->sliderPosition();
    if (wheel_delta_ != 0) {
        // The wheel has its own step, worked out from the position and the rotation. Setting the
        // slider's position below puts it in place of the step Qt had chosen, as the slider takes
        // its value from there after this signal.
        position = zoom_.WheelTarget(position, wheel_delta_);
        // Cleared here, or the next key press would be taken for another wheel step.
        wheel_delta_ = 0;
        slider_->setSliderPosition(position);
    }
    PostToOwner(CCW_MSG_USER_OPERATION, 0);
    UpdateZoomInButton();
    const int32_t zoom = zoom_.ToZoom(position);
    Send([this, zoom] { (void)ZoomTo(zoom); });
}

// ---- the panorama ----

void MN_CameraControlWindow::OnPanorama(const CCW_PanoramaNotice& n) {
    // A notice without a session has nobody to act on it and is dropped.
    if (GetSession() == nullptr) return;
    if (n.kind == 3) {
        PostToOwner(CCW_MSG_USER_OPERATION, 0);
        // In this notice the width field carries the zoom, while x and y are pan and tilt. Kind 16
        // below moves pan and tilt only and leaves the zoom alone.
        Send([this, n] { (void)MovePtzTo(n.x, n.y, n.width); });
    } else if (n.kind == 16) {
        PostToOwner(CCW_MSG_USER_OPERATION, 0);
        Send([this, n] { (void)MovePanTiltTo(n.x, n.y); });
    } else if (n.kind == 17) {
        // Asks for the right only. Unlike the two moves it is not reported to the owner as a user
        // operation.
        Send([this] { (void)RequestControl(); });
    }
}

// ---- the child views ----

void MN_CameraControlWindow::StoreCameraKindInViews() {
    if (fs_view_ != nullptr) fs_view_->SetCameraType(bound_ ? Type() : 0);
}

void MN_CameraControlWindow::RefreshViews() {
    // Uses the enables of the latest Refresh and does not evaluate them anew, so a changed field
    // shows here only after Refresh. While the views are being created some pointers are still
    // null, hence the tests.
    const CameraControlEnables& e = enables_;
    const int32_t type = Type();
    StoreCameraKindInViews();
    if (fs_view_ != nullptr) {
        fs_view_->EnableFocusSection(e.focus_section);
        fs_view_->EnableSpeedSection(e.zoom_speed, ccw_IsDome(type));
    }
    if (expose_view_ != nullptr) RefreshExposureView(e.exposure_ranges, e.exposure_control);
    if (wb_view_ != nullptr) EnableWhiteBalanceView(e.white_balance);
    if (shade_view_ != nullptr) shade_view_->Enable(e.smart_shade);
}

void MN_CameraControlWindow::RefreshExposureView(bool with_ranges, bool control) {
    if (expose_view_ == nullptr) return;
    const int32_t type = Type();
    const bool session = bound_ && connected_ && GetSession() != nullptr;
    // Ranges are asked for only when the enables call for them and there is a live session. Each
    // value that cannot be read leaves the view's old one in place.
    if (with_ranges && session) {
        int32_t lo = 0, hi = 0;
        if (GetIrisRange(camera_, lo, hi)) expose_view_->SetIrisRange(lo, hi);
        if (GetGainRange(camera_, lo, hi)) expose_view_->SetGainRange(lo, hi);
        const std::vector<int32_t> list = GetShutterSpeedList(camera_);
        if (!list.empty()) expose_view_->SetShutterList(list);
        // The values themselves come through the camera thread and so reach the view after this
        // function has returned.
        ReadExposureValues();
    }
    expose_view_->Update(with_ranges && session, ccw_IsKxR5OrNewer(type), type == 15, control);
    int32_t metering = 0;
    if (type == 15 && session && GetMeteringMode(camera_, metering))
        expose_view_->SetMeteringMode(metering_sending_ >= 0 ? metering_sending_ : metering);
}

// The camera's exposure values (read from the camera by the older models) for the view.
void MN_CameraControlWindow::ReadExposureValues() {
    // Refresh can run many times in a row, so one waiting read stands for all of them.
    if (exposure_queued_.exchange(true)) return;
    const int32_t camera = camera_;
    ReadOffThread([this, camera]() -> std::function<void()> {
        // Cleared before the read and not after it, so a change during the read can queue another
        // and is not lost.
        exposure_queued_ = false;
        int32_t mode = 0, iris = -1, shutter = -1, gain = -1;
        // A single value of -1 makes the whole reading incomplete, and nothing is shown from it.
        if (!GetExposure(camera, mode, iris, shutter, gain) || iris == -1 || shutter == -1 || gain == -1) return {};
        return [this, camera, mode, iris, shutter, gain] {
            if (expose_view_ != nullptr && camera == camera_) expose_view_->SetExposureValues(mode, iris, shutter, gain);
        };
    });
}

void MN_CameraControlWindow::RefreshExposureModes() {
    if (expose_view_ == nullptr) return;
    const bool extended = GetSession() != nullptr && KXC_IsNewProtocolCamera(KXC_CameraType(Type()));
    const int32_t camera = camera_;
    ReadOffThread([this, camera, extended]() -> std::function<void()> {
        int32_t mode = 0, iris = 0, shutter = 0, gain = 0;
        // A failed read may have filled in some of the values, so all four are set back to 0 and
        // the list is still filled.
        if (!GetExposure(camera, mode, iris, shutter, gain)) mode = iris = shutter = gain = 0;
        return [this, camera, extended, mode, iris, shutter, gain] {
            if (expose_view_ != nullptr && camera == camera_)
                expose_view_->FillModeList(extended, mode, iris, shutter, gain);
        };
    });
}

// The camera's backlight value (0 without a session, and kept so) in the list of its kind.
void MN_CameraControlWindow::RefreshBacklightList() {
    const bool session = GetSession() != nullptr;
    const int32_t kind = session ? KXC_BacklightControlKind(KXC_CameraType(Type())) : 2;
    const int32_t value = session ? BacklightValue() : 0;
    // Without a session this writes 0 back, so the old camera's value does not return later.
    StoreBacklightValue(value);
    if (expose_view_ != nullptr) expose_view_->FillCompensationList(kind, value);
}

void MN_CameraControlWindow::RefreshWhiteBalanceView() {
    if (wb_view_ == nullptr) return;
    KXC_CameraObject* o = GetSession();
    const bool newer = o != nullptr && KXC_IsNewProtocolCamera(KXC_CameraType(Type()));
    wb_view_->SetOneShotPending(one_shot_pending_);
    if (o == nullptr || !bound_ || !connected_ || !ccw_IsKxR3OrR61(Type())) {
        // The list is filled at once with zeros as there is nothing to read, and the view does not
        // go on showing another camera's gains.
        wb_view_->FillModeList(newer, 0, 0, 0, held_ && HasControl());
        return;
    }
    if (white_balance_queued_.exchange(true)) return;
    const int32_t camera = camera_;
    ReadOffThread([this, camera, newer]() -> std::function<void()> {
        white_balance_queued_ = false;
        int32_t mode = 0, r = 0, b = 0;
        if (!GetWhiteBalance(camera, mode, r, b)) mode = r = b = 0;
        return [this, camera, newer, mode, r, b] {
            if (wb_view_ == nullptr || camera != camera_) return;
            // Passed again because the one-shot may have started or ended while the read was
            // running.
            wb_view_->SetOneShotPending(one_shot_pending_);
            wb_view_->FillModeList(newer, mode, r, b, held_ && HasControl());
        };
    });
}

void MN_CameraControlWindow::RefreshShadeView() {
    if (shade_view_ == nullptr) return;
    const bool type15 = Type() == 15;
    shade_view_->Enable(held_ && type15);
    int32_t on = 0, level = 0;
    if (!type15 || !GetSmartShade(camera_, on, level)) on = level = 0;
    if (shade_sending_.has_value()) {  // the user's choice, on its way to the camera
        // A negative choice means off and a choice of 0 or more is the level: 2 shows the box
        // checked at level 2, while -1 shows it clear with the level just read.
        on = *shade_sending_ >= 0 ? 1 : 0;
        if (*shade_sending_ >= 0) level = *shade_sending_;
    }
    shade_view_->SetSmartShade(on != 0, level);
}

// Off without a session, in the camera's night state or with the Night radio chosen.
void MN_CameraControlWindow::EnableWhiteBalanceView(bool enable) {
    if (wb_view_ == nullptr) return;
    KXC_CameraObject* o = GetSession();
    // The conditions can only turn the view off; a false from the caller is never changed to true.
    // The night state is asked for only while connected.
    if (o == nullptr || !bound_ || (connected_ && o->GetNightState(camera_) != 0) || night_->isChecked())
        enable = false;
    wb_view_->EnableView(enable);
}

void MN_CameraControlWindow::ShowSpeedInfo(const std::array<int32_t, 10>& speeds) {
    if (!bound_) return;
    // The camera's pan speed depends on its zoom, so the class is worked out from the speed
    // together with the slider's present value.
    pan_tilt_class_ = ccw_PanSpeedClass(speeds[0], slider_->value(), Type());
    zoom_speed_mode_ = ccw_ZoomSpeedRadio(speeds[2]);
    SyncSpeedRadios();
}

void MN_CameraControlWindow::SyncSpeedRadios() {
    if (fs_view_ == nullptr) return;
    // Unknown speeds (-1) leave the radios as they are, as does a class above 2.
    if (pan_tilt_class_ >= 0 && pan_tilt_class_ <= 2) fs_view_->SetPanTiltSpeed(pan_tilt_class_);
    if (zoom_speed_mode_ >= 0) fs_view_->SetZoomSpeed(zoom_speed_mode_);
}

void MN_CameraControlWindow::ReadSpeedLevels() {
    if (!bound_) return;
    const int32_t camera = camera_;
    // Counts the user's speed choices. If one is made while the read runs, the numbers differ in
    // the answer and the reading, which would undo the choice on screen, is dropped.
    const uint64_t chosen = speeds_chosen_;
    ReadOffThread([this, camera, chosen]() -> std::function<void()> {
        const int32_t pan_tilt = GetPanTiltSpeedLevel();
        const int32_t zoom = IsZoomSpeedMinimum();
        const int32_t focus = nvr_CameraControlClient::GetFocusMode();
        return [this, camera, chosen, pan_tilt, zoom, focus] {
            if (!bound_ || camera != camera_ || chosen != speeds_chosen_) return;
            // A negative result means the value could not be read, and the known one stays.
            if (pan_tilt >= 0) pan_tilt_class_ = pan_tilt;
            if (zoom >= 0) zoom_speed_mode_ = zoom;
            if (fs_view_ != nullptr && focus >= 0) fs_view_->SetFocusMode(focus);
            SyncSpeedRadios();
        };
    });
}

void MN_CameraControlWindow::OnViewMessage(platform::thread::Message& m) {
    const int32_t type = Type();
    const int32_t w = int32_t(m.wparam), l = int32_t(m.lparam);
    switch (m.message) {
        case CCW_MSG_FOCUS_MODE:
            // A counter and not a flag, because several changes can be queued at once; the
            // session's mode is trusted again only when the last is through.
            ++focus_sending_;  // until it is through, the session's mode is an older one
            ReadOffThread(
                [this, w]() -> std::function<void()> {
                    (void)RenewControl();
                    nvr_CameraControlClient::SetFocusMode(w, 1);
                    return [this] { --focus_sending_; };
                },
                true);
            break;
        case CCW_MSG_FOCUS_MOVE: {
            const bool pressed = l == NVR_HOLD_PUSHED;
            if (pressed)
                ScheduleRepeat();
            else
                CancelRepeatTimer();
            // 14 moves the focus far, 13 near and 12 stops it. Any notice other than pressed
            // counts as a stop.
            const int32_t direction = !pressed ? 12 : w == CMN_CCW_FSView::kFar ? 14 : 13;
            Send([this, direction] {
                (void)RenewControl();
                Move(direction);
            });
            break;
        }
        case CCW_MSG_PAN_TILT_SPEED:
            pan_tilt_class_ = int32_t(w);
            // Makes a speed read that is already on its way give up its answer, and the new choice
            // stays shown.
            ++speeds_chosen_;
            Send([this, w] {
                (void)RenewControl();
                SetPanTiltSpeedMode(w);
            });
            break;
        case CCW_MSG_ZOOM_SPEED:
            zoom_speed_mode_ = int32_t(w);
            ++speeds_chosen_;
            Send([this, w] {
                (void)RenewControl();
                SetZoomSpeedMode(w);
            });
            break;
        case CCW_MSG_ONE_SHOT_AF:
            // Other types ignore the button. Mode 4 is the one-shot here, sent with RenewControl
            // before it so the right does not run out at the same moment.
            if (ccw_IsKxR3OrR61(type)) {
                Send([this] {
                    (void)RenewControl();
                    nvr_CameraControlClient::SetFocusMode(4, 0);
                });
            }
            break;
        case CCW_MSG_ONE_SHOT_WB: OneShotWhiteBalance(); break;
        case CCW_MSG_WB_MODE: {
            if (!bound_ || !ccw_IsKxR3OrR61(type)) break;
            const int32_t camera = camera_;
            Send([this, camera, w] { (void)SetWhiteBalanceMode(camera, w); });
            if (l != 0) {
                // Manual: the camera's own gains are read back a moment later.
                QTimer::singleShot(100, this, [this, camera, w] {
                    ReadOffThread([this, camera, w]() -> std::function<void()> {
                        int32_t mode = 0, r = 0, b = 0;
                        {
                            Pin pin(*this, true);
                            if (!pin || !pin->ReadCameraParams(camera, mode, r, b)) return {};
                        }
                        // Shows the mode the user chose with the gains read, as the camera may
                        // still report the former mode this soon.
                        return [this, camera, w, r, b] {
                            if (wb_view_ != nullptr && camera == camera_)
                                wb_view_->ShowValues(w, r, b, held_ && HasControl());
                        };
                    });
                });
            }
            break;
        }
        case CCW_MSG_WB_GAINS:
            if (bound_ && ccw_IsKxR3OrR61(type)) {
                const int32_t camera = camera_;
                Send([this, camera, w, l] { (void)SetWhiteBalanceGains(camera, w, l); });
            }
            break;
        case CCW_MSG_WB_ACTIVITY:
        case CCW_MSG_EXPOSURE_ACTIVITY:
        case CCW_MSG_SHADE_ACTIVITY:
            // Remembered for the next control notice, where OnControlState passes it to
            // ccw_ControlNotice. It must be set before the renewal is queued, as the notice may
            // come back at any time after that.
            activity_renewal_ = true;
            Send([this] { (void)RenewControl(); });
            break;
        case CCW_MSG_WB_ENABLE: EnableWhiteBalanceView(w != 0); break;
        case 0x407:
            // The enabling asked for counts only on type 15, the type whose smart shade is read
            // and set in this window.
            if (shade_view_ != nullptr) shade_view_->Enable(w != 0 && type == 15);
            break;
        case CCW_MSG_METERING:
            if (bound_ && type == 15) {
                // Shown as chosen until the session has stored it.
                metering_sending_ = w;
                const int32_t camera = camera_;
                ReadOffThread(
                    [this, camera, w]() -> std::function<void()> {
                        (void)SetMeteringMode(camera, w);
                        return [this, w] {
                            // As with the outputs, only the answer to the latest choice clears it:
                            // after 1 and then 2, the answer to 1 changes nothing.
                            if (metering_sending_ == w) metering_sending_ = -1;
                        };
                    },
                    true);
            }
            break;
        case CCW_MSG_SHADE_LEVEL:
            if (bound_ && type == 15) {
                // Holds a level or a negative number for off. It is an optional, since a negative
                // number is a real choice here and could not also mean that nothing is pending.
                shade_sending_ = w;  // shown as chosen until the session has stored it
                const int32_t camera = camera_;
                ReadOffThread(
                    [this, camera, w]() -> std::function<void()> {
                        (void)SetSmartShade(camera, w);
                        return [this, w] {
                            if (shade_sending_ == w) shade_sending_.reset();
                        };
                    },
                    true);
            }
            break;
        default: break;
    }
}
