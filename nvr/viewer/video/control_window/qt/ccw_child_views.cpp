/*
 * Builds the pages of a control window, one each for exposure, focus and speed, smart shade, and
 * white balance, on a common base that sets their colours, font and dialog-unit layout. User input
 * travels outward: a control's signal updates the view's fields and labels, and Post then sends a
 * CCW_MSG_* message. Values travel inward through the setters, which write the same fields and
 * controls and block signals where an echo would upset the fields. The exposure page needs its
 * ranges and shutter list before its values, because sliders clamp and a shutter speed is looked
 * up in the list. What a page shows and enables follows from its current mode together with the
 * control flags it was last given.
 */
#include "nvr/viewer/video/control_window/qt/ccw_child_views.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include "nvr/viewer/foundation/toolkit/qt/hold_button.h"
#include "platform-qt/fonts.h"

namespace {

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

// These are the keys with which a QSlider moves its thumb. The trackbar and the exposure view's
// event filter share this test, so both apply on the same keys.
bool IsApplyKey(int key) {
    switch (key) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_End:
        case Qt::Key_Home:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: return true;
        default: return false;
    }
}

}  // namespace

// A trackbar that applies when its thumb is let go, when the wheel turns it and, unless its view
// applies on those keys wherever they are released, when a navigation key is released on it.
class CCW_Trackbar : public QSlider {
  public:
    // LeaveToView is for a slider whose view filters key releases itself. With Apply there as
    // well, one released key would apply twice.
    enum class Keys { Apply, LeaveToView };
    CCW_Trackbar(QWidget* parent, std::function<void()> apply, Keys keys = Keys::Apply)
        : QSlider(Qt::Horizontal, parent), apply_(std::move(apply)), keys_(keys) {
        setSingleStep(1);
        // QSlider's default page step is 10. With 1, Page Up and Page Down move a single value,
        // which on the shutter row is a single list entry.
        setPageStep(1);
        QObject::connect(this, &QSlider::sliderReleased, this, [this] { apply_(); });
    }

  protected:
    // The base class handles the event first. Releases made by auto-repeat are skipped, so holding
    // a key down ends in one apply when the key is really let go.
    void keyReleaseEvent(QKeyEvent* e) override {
        QSlider::keyReleaseEvent(e);
        if (keys_ == Keys::Apply && IsApplyKey(e->key()) && !e->isAutoRepeat()) apply_();
    }
    // The base class moves the thumb first, so the valueChanged handlers have stored the new value
    // by the time apply_ runs. Each wheel event applies, even when the thumb is already at an end.
    void wheelEvent(QWheelEvent* e) override {
        QSlider::wheelEvent(e);
        apply_();
    }

  private:
    std::function<void()> apply_;
    Keys keys_;
};

// ---- common base ----

CMN_CCW_ChildView::CMN_CCW_ChildView(QWidget* window, CCW_Poster post)
    : QWidget(window), window_(window), post_(std::move(post)) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kCcwBackground);
    pal.setColor(QPalette::WindowText, kCcwText);
    pal.setColor(QPalette::ButtonText, kCcwText);
    setPalette(pal);
    // A plain child QWidget does not paint its Window colour unless this is set.
    setAutoFillBackground(true);
    // Dx and Dy convert with this widget's own font, so it has to be set before a derived
    // constructor places its first control.
    setFont(window->font());
    // An explicitly hidden child stays hidden when its parent window is shown, so a page appears
    // only once it is shown itself.
    hide();
}

QSize CMN_CCW_ChildView::SizeFromDialogUnits(int w, int h) const { return {Dx(w), Dy(h)}; }
int CMN_CCW_ChildView::Dx(int x) const { return platform::qt::dialog_units_to_pixels_x(x, font()); }
int CMN_CCW_ChildView::Dy(int y) const { return platform::qt::dialog_units_to_pixels_y(y, font()); }

// Position and size are in dialog units. The label belongs to the view through Qt's parent link
// and needs no delete.
QLabel* CMN_CCW_ChildView::Label(const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, this);
    l->setGeometry(Dx(x), Dy(y), Dx(w), Dy(h));
    return l;
}

// Esc gives the focus to the window and closes it (the window hides); Enter does nothing.
void CMN_CCW_ChildView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        window_->setFocus();
        window_->close();
        return;
    }
    // Returning without calling the base leaves the event accepted. QWidget::keyPressEvent would
    // ignore it, and Qt would then pass Enter on to the parent window.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QWidget::keyPressEvent(event);
}

// ---- exposure view (225 x 197 dialog units, cut to the manual group) ----

CMN_CCW_ExposeView::CMN_CCW_ExposeView(QWidget* window, CCW_Poster post)
    : CMN_CCW_ChildView(window, std::move(post)), mode_names_(ccw_LoadExposureModeNames()) {
    Label(QStringLiteral("Exposure"), 7, 9, 50);
    mode_list_ = new QComboBox(this);
    mode_list_->setGeometry(Dx(60), Dy(7), Dx(110), Dy(12));
    // QComboBox emits activated only for a choice by the user, so SelectMode and FillModeList can
    // change the entry without coming back through OnModeChosen.
    QObject::connect(mode_list_, &QComboBox::activated, this, [this](int) { OnModeChosen(); });

    // The manual group: iris, shutter and gain rows of title, value, low end, slider, high end.
    auto row = [&](const QString& title, int y, CCW_Trackbar*& slider, QLabel*& value, QLabel*& low, QLabel*& high,
                   const QString& lo, const QString& hi) {
        QLabel* t = Label(title, 14, y, 34);
        value = Label(QString(), 48, y, 36);
        low = Label(lo, 86, y, 22);
        slider = new CCW_Trackbar(this, [this] { Apply(); }, CCW_Trackbar::Keys::LeaveToView);
        slider->setGeometry(Dx(108), Dy(y - 2), Dx(76), Dy(12));
        high = Label(hi, 186, y, 34);
        // The order counts for the shutter row: entry 0 is the title, and Update starts at entry 1
        // when it enables that row in mode 2.
        return std::vector<QWidget*>{t, value, low, slider, high};
    };
    auto iris = row(QStringLiteral("Iris :"), 38, iris_slider_, iris_value_, iris_low_, iris_high_, "L", "H");
    auto shutter =
        row(QStringLiteral("Shutter :"), 56, shutter_slider_, shutter_value_, shutter_low_, shutter_high_, "1/L", "1/H");
    auto gain = row(QStringLiteral("Gain :"), 74, gain_slider_, gain_value_, gain_low_, gain_high_, "L", "H");
    for (auto* v : {&iris, &shutter, &gain}) manual_group_.insert(manual_group_.end(), v->begin(), v->end());
    shutter_row_ = shutter;
    // The places for the manual mode are kept in pixels. UpdateModeLayout always shifts from
    // these, so repeated calls do not add up.
    for (QWidget* w : shutter_row_) shutter_row_rects_.push_back(w->geometry());

    // The field and its label change together, and a value already stored is skipped. Setters that
    // block this signal must write both themselves.
    QObject::connect(iris_slider_, &QSlider::valueChanged, this, [this](int v) {
        if (v != iris_) iris_value_->setText(QString::number(iris_ = v));
    });
    QObject::connect(gain_slider_, &QSlider::valueChanged, this, [this](int v) {
        if (v != gain_) gain_value_->setText(QString::number(gain_ = v));
    });
    QObject::connect(shutter_slider_, &QSlider::valueChanged, this, [this](int v) {
        if (v != shutter_index_) {
            shutter_index_ = v;
            ShowShutterText();
        }
    });
    // Every step, page, end or drag the user makes on a slider is activity, also a key at a
    // slider's end that leaves its value as it is.
    for (CCW_Trackbar* slider : {iris_slider_, shutter_slider_, gain_slider_})
        QObject::connect(slider, &QAbstractSlider::actionTriggered, this,
                         [this](int) { Post(CCW_MSG_EXPOSURE_ACTIVITY); });

    // The compensation group takes the manual group's place.
    compensation_group_.push_back(Label(QStringLiteral("Exposure Compensation :"), 14, 30, 100));
    compensation_ = new QComboBox(this);
    compensation_->setGeometry(Dx(116), Dy(28), Dx(90), Dy(12));
    compensation_group_.push_back(compensation_);
    QObject::connect(compensation_, &QComboBox::activated, this, [this](int entry) {
        // The combo box holds only texts, so the value to send is worked out from the length of
        // the list and the chosen entry.
        Post(CCW_MSG_EXPOSURE_COMPENSATION, ccw_CompensationValue(size_t(compensation_->count()), entry));
    });
    compensation_group_.push_back(Label(QStringLiteral("Metering Mode :"), 14, 46, 100));
    const char* names[] = {"Center-Weighted", "Average", "Spot"};
    for (int m = 0; m < 3; ++m) {
        auto* r = new QRadioButton(QString::fromLatin1(names[m]), this);
        // Qt will not uncheck the checked button of an auto-exclusive set. With exclusivity off,
        // SetMeteringMode has full control and can also leave all three unchecked.
        r->setAutoExclusive(false);
        // The three buttons start at 14, 84 and 154 dialog units.
        r->setGeometry(Dx(14 + m * 70), Dy(56), Dx(68), Dy(10));
        QObject::connect(r, &QRadioButton::clicked, this, [this, m] {
            // Without exclusivity, a click on the checked button unchecks it. This call checks it
            // again before the message goes out.
            SetMeteringMode(m);
            Post(CCW_MSG_METERING, m);
        });
        metering_[m] = r;
        compensation_group_.push_back(r);
    }

    // Initial values: the two-entry mode list, the compensation strings, iris 1-15 at 8, no
    // shutter list, gain 1-256 at 256.
    for (const std::u16string& n : ccw_ExposureModeList(mode_names_, false)) mode_list_->addItem(q(n));
    FillCompensationList(7, 0);
    SetIrisRange(1, 15);
    SetGainRange(1, 256);
    SetShutterList({});
    {
        // The ranges are already set at this point, which matters because setValue clamps: within
        // QSlider's default range of 0 to 99, a gain of 256 would end up as 99.
        const QSignalBlocker b1(iris_slider_), b2(gain_slider_);
        iris_slider_->setValue(iris_ = 8);
        gain_slider_->setValue(gain_ = 256);
    }
    iris_value_->setText(QString::number(iris_));
    gain_value_->setText(QString::number(gain_));
    ShowShutterText();

    repaint_timer_ = new QTimer(this);
    // Each UpdateModeLayout restarts this timer, so a burst of layout changes gives one extra
    // repaint, 500 ms after the last of them.
    repaint_timer_->setSingleShot(true);
    repaint_timer_->setInterval(500);
    QObject::connect(repaint_timer_, &QTimer::timeout, this, [this] { update(); });
    resize(SizeFromDialogUnits(225, 96));
    UpdateModeLayout();
    // A navigation key released on any of the view's controls applies the exposure.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) control->installEventFilter(this);
}

// The filter only listens: the event still goes on to the control, so a slider does its own key
// handling as well.
bool CMN_CCW_ExposeView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsApplyKey(key->key()) && !key->isAutoRepeat()) Apply();
    }
    return CMN_CCW_ChildView::eventFilter(watched, event);
}

QSlider* CMN_CCW_ExposeView::IrisSlider() const { return iris_slider_; }
QSlider* CMN_CCW_ExposeView::ShutterSlider() const { return shutter_slider_; }
QSlider* CMN_CCW_ExposeView::GainSlider() const { return gain_slider_; }

// Signals are blocked, so when the new range clamps the thumb, iris_ and the value label do not
// follow. SetExposureValues sets all three together.
void CMN_CCW_ExposeView::SetIrisRange(int32_t min, int32_t max) {
    const QSignalBlocker block(iris_slider_);
    iris_slider_->setRange(min, max);
    iris_low_->setText(QString::number(min));
    iris_high_->setText(QString::number(max));
}

void CMN_CCW_ExposeView::SetGainRange(int32_t min, int32_t max) {
    const QSignalBlocker block(gain_slider_);
    gain_slider_->setRange(min, max);
    // Kept because OnModeChosen uses it as the default gain for a newly chosen mode.
    gain_max_ = max;
    gain_low_->setText(QString::number(min));
    gain_high_->setText(QString::number(max));
}

// The row runs over the entries before the list's 0; the ends show the first and the last
// entry (one entry: the same at both ends). Without entries the row is disabled and its ends
// are empty.
void CMN_CCW_ExposeView::SetShutterList(const std::vector<int32_t>& list) {
    // The row is replaced first, as the range, end labels and enabling below are read from it.
    // shutter_index_ is not recomputed here; it keeps its old number until SetExposureValues,
    // SelectMode or the slider sets it.
    shutter_ = ccw_ShutterRow(list);
    const QSignalBlocker block(shutter_slider_);
    shutter_slider_->setRange(0, shutter_.slider_max());
    shutter_low_->setText(q(shutter_.LowLabel()));
    shutter_high_->setText(q(shutter_.HighLabel()));
    // The slider needs a usable list, control of the camera, and mode 2 or 3, the modes that show
    // the shutter row.
    shutter_slider_->setEnabled(shutter_.usable() && control_ && GetExposureMode() >= 2);
}

void CMN_CCW_ExposeView::ShowShutterText() {
    shutter_value_->setText(q(ccw_ShutterValueText(GetShutterSpeed())));
}

// Puts values into the controls without posting anything. The fields are written directly because
// the blocked valueChanged handlers cannot do it. A shutter speed that is not in the list leaves
// the thumb and shutter_index_ where they were.
void CMN_CCW_ExposeView::SetExposureValues(int32_t mode, int32_t iris, int32_t shutter, int32_t gain) {
    {
        const QSignalBlocker b1(iris_slider_), b2(gain_slider_), b3(shutter_slider_);
        iris_slider_->setValue(iris);
        iris_ = iris;
        iris_value_->setText(QString::number(iris));
        if (const int32_t index = shutter_.IndexOf(shutter); index >= 0) {
            shutter_index_ = index;
            shutter_slider_->setValue(index);
        }
        gain_slider_->setValue(gain);
        gain_ = gain;
        gain_value_->setText(QString::number(gain));
    }
    // The text is written before SelectMode, which in modes 0 and 1 moves shutter_index_ past the
    // list entries.
    ShowShutterText();
    SelectMode(mode);
}

// Modes outside 0 to 2 count as 3, so -1 and 7 both select mode_names_[3]. Modes 0 and 1 drop the
// iris, gain and shutter values, mode 2 drops iris and gain but keeps the shutter, and mode 3
// keeps them all. Only the fields change; the sliders stay where they are.
void CMN_CCW_ExposeView::SelectMode(int32_t mode) {
    if (mode < 0 || mode > 2) mode = 3;
    if (mode == 0 || mode == 1) {
        iris_ = gain_ = 0;
        // One past the last element of shutter_.list: with three elements, the index becomes 3.
        shutter_index_ = int32_t(shutter_.list.size());  // the terminator
    } else if (mode == 2) {
        iris_ = gain_ = 0;
    }
    // The entry is found by name because the list may hold only some of the modes, so a mode
    // number is not an entry number. A name that is not listed falls back to the first entry.
    const int entry = mode_list_->findText(q(mode_names_[size_t(mode)]));
    mode_list_->setCurrentIndex(entry >= 0 ? entry : 0);
    // Read back from the list rather than taken from the argument, so that after a fallback
    // OnModeChosen compares with the mode really on display.
    mode_shown_ = GetExposureMode();
    UpdateModeLayout();
}

void CMN_CCW_ExposeView::FillModeList(bool extended, int32_t mode, int32_t iris, int32_t shutter, int32_t gain) {
    {
        const QSignalBlocker block(mode_list_);
        mode_list_->clear();
        for (const std::u16string& n : ccw_ExposureModeList(mode_names_, extended)) mode_list_->addItem(q(n));
    }
    // Refilling loses the old selection, since QComboBox selects the first item added to an empty
    // list. The mode has to be selected again here.
    SetExposureValues(mode, iris, shutter, gain);
}

void CMN_CCW_ExposeView::FillCompensationList(int32_t kind, int32_t value) {
    const QSignalBlocker block(compensation_);
    compensation_->clear();
    for (const std::u16string& e : ccw_CompensationList(kind).entries) compensation_->addItem(q(e));
    // A value with no entry in this kind of list gives a negative result and shows the first
    // entry.
    const int32_t entry = ccw_CompensationEntry(kind, value);
    compensation_->setCurrentIndex(entry >= 0 ? entry : 0);
}

// A value outside 0 to 2 unchecks all three buttons, which GetMeteringMode then reports as 0.
void CMN_CCW_ExposeView::SetMeteringMode(int32_t m) {
    for (int k = 0; k < 3; ++k) metering_[k]->setChecked(k == m);
}

// An unknown name gives 0 here. UpdateModeLayout looks the name up itself because it has to tell
// -1 from mode 0.
int32_t CMN_CCW_ExposeView::GetExposureMode() const {
    const int32_t m = ccw_ExposureModeOfName(mode_names_, mode_list_->currentText().toStdU16String());
    return m < 0 ? 0 : m;
}

int32_t CMN_CCW_ExposeView::GetMeteringMode() const {
    return metering_[2]->isChecked() ? 2 : metering_[1]->isChecked() ? 1 : 0;
}

void CMN_CCW_ExposeView::UpdateModeLayout() {
    const int32_t mode = ccw_ExposureModeOfName(mode_names_, mode_list_->currentText().toStdU16String());
    // An unknown mode name (-1) shows the manual group but keeps it disabled; only mode 3 with
    // control_ enables it.
    if (mode == 3 || mode == -1) {
        const bool on = mode == 3 && control_;
        for (QWidget* w : manual_group_) w->setEnabled(on);
        if (!shutter_.usable()) shutter_slider_->setEnabled(false);
    }
    const bool manual = mode == 3 || mode == -1;
    // Mode 2 first loses the whole manual group here and then gets its shutter row back just
    // below, so these two steps must keep their order.
    for (QWidget* w : manual_group_) w->setVisible(manual);
    if (mode == 2)
        for (QWidget* w : shutter_row_) w->show();
    for (QWidget* w : compensation_group_) w->setVisible(mode >= 0 && mode <= 2);
    // In mode 2 the row moves down 30 pixels. Its normal place is at 56 dialog units, the same
    // height as the metering buttons, which are visible in that mode too.
    for (size_t i = 0; i < shutter_row_.size(); ++i)
        shutter_row_[i]->setGeometry(shutter_row_rects_[i].translated(0, mode == 2 ? 30 : 0));
    update();
    repaint_timer_->start();
}

// Sets what can be used, given the mode on display. The layout comes first because
// UpdateModeLayout also enables and disables the manual group, and the finer rules below must have
// the last word.
void CMN_CCW_ExposeView::Update(bool enabled, bool compensation_available, bool metering_available, bool control) {
    control_ = enabled && control;
    metering_available_ = metering_available;
    // A disabled view shows the first entry. This precedes the layout and GetExposureMode, as both
    // read the mode from the list.
    if (!enabled) mode_list_->setCurrentIndex(0);
    UpdateModeLayout();
    mode_list_->setEnabled(control_);
    const int32_t mode = GetExposureMode();
    for (QWidget* w : manual_group_) w->setEnabled(control_ && mode != 2);
    // In mode 2 the line above has just disabled the whole manual group; this gives the shutter's
    // value, ends and slider back, while iris and gain stay off.
    if (mode == 2)
        for (size_t i = 1; i < shutter_row_.size(); ++i) shutter_row_[i]->setEnabled(control_);
    // This has to follow the loops above, which would otherwise turn the slider back on without a
    // usable list.
    if (!shutter_.usable()) shutter_slider_->setEnabled(false);
    compensation_->setEnabled(compensation_available && control_);
    for (QRadioButton* r : metering_) r->setEnabled(metering_available && control_);
}

// A new mode is applied with the view's defaults (iris 8, shutter 1/100, the gain's maximum);
// choosing the mode shown again is only activity.
void CMN_CCW_ExposeView::OnModeChosen() {
    const int32_t mode = GetExposureMode();
    if (mode == mode_shown_) {
        Post(CCW_MSG_EXPOSURE_ACTIVITY);
        return;
    }
    UpdateModeLayout();
    // SelectMode, called from here, decides which defaults survive: mode 3 keeps all three, mode 2
    // only the shutter, and modes 0 and 1 none. If the list has no entry for 100, the previous
    // shutter index is kept.
    SetExposureValues(mode, 8, 100, gain_max_);
    // Posted after the values are in place, since the message carries only the mode.
    Post(CCW_MSG_EXPOSURE_APPLY, mode);
    mode_shown_ = mode;
}

void CMN_CCW_ExposeView::Apply() { Post(CCW_MSG_EXPOSURE_APPLY, GetExposureMode()); }

// ---- focus and speed view (222 x 115 dialog units) ----

CMN_CCW_FSView::CMN_CCW_FSView(QWidget* window, CCW_Poster post) : CMN_CCW_ChildView(window, std::move(post)) {
    Label(QStringLiteral("Focus :"), 7, 4, 60);
    const char* focus[] = {"Auto", "Auto (for domes)", "Fixed at infinity", "Manual"};
    for (int r = 0; r < 4; ++r) {
        auto* b = new QRadioButton(QString::fromLatin1(focus[r]), this);
        b->setGeometry(Dx(10), Dy(14 + r * 11), Dx(90), Dy(10));
        // QRadioButton emits clicked for the user's clicks but not for setChecked, so SetFocusMode
        // does not post a mode back.
        QObject::connect(b, &QRadioButton::clicked, this, [this, r] {
            EnableFocusButtons(r == 3);
            Post(CCW_MSG_FOCUS_MODE, ccw_FocusModeOfRadio(r));
        });
        focus_[r] = b;
    }
    // Unlike in Label, the position and size here are already in pixels. When the bitmaps do not
    // load, the button shows its text instead.
    auto hold = [&](const QString& text, int id, uint32_t up, uint32_t down, uint32_t off, int x, int y, int w, int h) {
        auto* b = new nvr_HoldButton(this);
        b->SetDlgCtrlID(id);
        if (!b->LoadBitmaps(up, down, 0, off)) b->setText(text);
        b->setGeometry(x, y, w, h);
        return b;
    };
    one_shot_ = hold(QStringLiteral("One Shot AF"), 1672, 802, 801, 803, Dx(112), Dy(14), 90, 22);
    far_ = hold(QStringLiteral("Far"), kFar, 756, 757, 758, Dx(112), Dy(40), 25, 23);
    // Far is 25 pixels wide, so starting Near 30 pixels further on leaves a gap of 5.
    near_ = hold(QStringLiteral("Near"), kNear, 759, 760, 761, Dx(112) + 30, Dy(40), 25, 23);
    QObject::connect(one_shot_, &nvr_HoldButton::Notify, this, [this](int code) {
        if (code == NVR_HOLD_PUSHED) Post(CCW_MSG_ONE_SHOT_AF);
    });
    for (nvr_HoldButton* b : {far_, near_}) {
        const int32_t id = b == far_ ? kFar : kNear;
        // Each notice is passed on with its code, because the focus moves for as long as the
        // button is held and needs the release as much as the push.
        QObject::connect(b, &nvr_HoldButton::Notify, this, [this, id](int code) { Post(CCW_MSG_FOCUS_MOVE, id, code); });
        b->installEventFilter(this);
    }

    Label(QStringLiteral("Pan / Tilt :"), 7, 62, 60);
    const char* pt[] = {"Fast", "Normal", "Slow"};
    // All radio buttons here have the view as parent, and Qt makes such siblings exclude one
    // another. The separate groups for pan/tilt and zoom keep a speed choice from clearing the
    // focus mode.
    auto* pt_group = new QButtonGroup(this);
    for (int s = 0; s < 3; ++s) {
        auto* b = new QRadioButton(QString::fromLatin1(pt[s]), this);
        b->setGeometry(Dx(10 + s * 50), Dy(72), Dx(48), Dy(10));
        pt_group->addButton(b);
        QObject::connect(b, &QRadioButton::clicked, this, [this, s] {
            speed_class_ = s;
            Post(CCW_MSG_PAN_TILT_SPEED, s);
        });
        pt_speed_[s] = b;
    }
    Label(QStringLiteral("Zoom :"), 7, 88, 60);
    auto* zoom_group = new QButtonGroup(this);
    for (int z = 0; z < 2; ++z) {
        auto* b = new QRadioButton(z == 0 ? QStringLiteral("Fast") : QStringLiteral("Slow"), this);
        b->setGeometry(Dx(10 + z * 50), Dy(98), Dx(48), Dy(10));
        zoom_group->addButton(b);
        QObject::connect(b, &QRadioButton::clicked, this, [this, z] { Post(CCW_MSG_ZOOM_SPEED, z); });
        zoom_speed_[z] = b;
    }
    resize(SizeFromDialogUnits(222, 115));
    EnableFocusSection(false);
    EnableSpeedSection(false, false);
}

// Far and Near follow the mode shown while the focus section is on: a notice that shows Manual
// again after an older mode makes them usable again.
void CMN_CCW_FSView::SetFocusMode(int32_t mode) {
    const int32_t radio = ccw_FocusRadioOfMode(mode);
    for (int r = 0; r < 4; ++r) focus_[r]->setChecked(r == radio);
    // The first radio button stands for the whole section, because its state depends on nothing
    // but the enable flag; the second also depends on type_.
    if (focus_[0]->isEnabled()) EnableFocusButtons(radio == 3);
}

// The mode numbers do not follow the order of the buttons: Auto is 0, Manual is 1, Auto (for
// domes) is 2 and Fixed at infinity is 3. With nothing checked the result is 0.
int32_t CMN_CCW_FSView::GetFocusMode() const {
    if (focus_[2]->isChecked()) return 3;
    if (focus_[1]->isChecked()) return 2;
    if (focus_[3]->isChecked()) return 1;
    return 0;
}

// A value outside 0 to 2 leaves the buttons alone but is still stored in speed_class_.
void CMN_CCW_FSView::SetPanTiltSpeed(int32_t s) {
    if (s >= 0 && s < 3) pt_speed_[s]->setChecked(true);
    speed_class_ = s;
}

// 1 shows Slow; any other value shows Fast.
void CMN_CCW_FSView::SetZoomSpeed(int32_t z) { zoom_speed_[z == 1 ? 1 : 0]->setChecked(true); }

void CMN_CCW_FSView::EnableFocusSection(bool enable) {
    focus_[0]->setEnabled(enable);
    // Type 15 does not get the "Auto (for domes)" choice, even while the section is on.
    focus_[1]->setEnabled(enable && type_ != 15);
    focus_[2]->setEnabled(enable);
    focus_[3]->setEnabled(enable);
    EnableFocusButtons(enable && focus_[3]->isChecked());
}

void CMN_CCW_FSView::EnableFocusButtons(bool enable) {
    // A held button turned off gets no release: it lets go here, so the focus stops.
    for (nvr_HoldButton* b : {far_, near_})
        if (!enable && b->isDown()) Post(CCW_MSG_FOCUS_MOVE, b == far_ ? kFar : kNear, NVR_HOLD_RELEASED);
    // The check for a held button has to come before this, because a Qt button drops its down
    // state when it is disabled.
    far_->setEnabled(enable);
    near_->setEnabled(enable);
    one_shot_->setEnabled(ccw_OneShotAfEnabled(type_, true, enable));
}

// For a dome the pan/tilt speeds stay off, while the zoom speeds follow enable alone.
void CMN_CCW_FSView::EnableSpeedSection(bool enable, bool dome) {
    for (QRadioButton* r : pt_speed_) r->setEnabled(enable && !dome);
    for (QRadioButton* r : zoom_speed_) r->setEnabled(enable);
}

void CMN_CCW_FSView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Mode 1 is Manual, as in GetFocusMode. It is posted again each time the page appears with
    // Manual checked.
    if (focus_[3]->isChecked()) Post(CCW_MSG_FOCUS_MODE, 1);
}

bool CMN_CCW_FSView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            // Only Far and Near have this filter installed, so whatever is not far_ is Near.
            // Returning true keeps the key from the button itself.
            Post(CCW_MSG_FOCUS_MOVE, watched == far_ ? kFar : kNear, NVR_HOLD_RELEASED);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- smart shade view ----

CMN_CCW_ShadeView::CMN_CCW_ShadeView(QWidget* window, CCW_Poster post) : CMN_CCW_ChildView(window, std::move(post)) {
    check_ = new QCheckBox(QStringLiteral("Smart Shade Control"), this);
    check_->setGeometry(Dx(10), Dy(8), Dx(120), Dy(10));
    levels_ = new QComboBox(this);
    levels_->setGeometry(Dx(20), Dy(22), Dx(40), Dy(12));
    for (int k = 1; k <= 7; ++k) levels_->addItem(QString::number(k));
    QObject::connect(check_, &QCheckBox::clicked, this, [this](bool on) {
        levels_->setEnabled(on);
        // level_ is the zero-based entry, or -1 when the control is off: choosing "3" posts 2, and
        // clearing the box posts -1.
        level_ = on ? levels_->currentIndex() : -1;
        Post(CCW_MSG_SHADE_LEVEL, level_);
    });
    QObject::connect(levels_, &QComboBox::activated, this, [this](int index) {
        level_ = index;
        Post(CCW_MSG_SHADE_LEVEL, level_);
    });
    resize(SizeFromDialogUnits(222, 40));
    Enable(false);
}

// An index outside 0 to 6 shows the first level. When off, the list still shows the given level
// but level_ is -1. Neither call posts, since clicked and activated answer only to the user.
void CMN_CCW_ShadeView::SetSmartShade(bool on, int32_t index) {
    check_->setChecked(on);
    levels_->setCurrentIndex(index >= 0 && index < 7 ? index : 0);
    level_ = on ? levels_->currentIndex() : -1;
    levels_->setEnabled(check_->isEnabled() && on);
}

void CMN_CCW_ShadeView::Enable(bool enable) {
    check_->setEnabled(enable);
    // The level list needs both the view enabled and the box checked.
    levels_->setEnabled(enable && check_->isChecked());
}

// ---- white balance view (222 x 96 dialog units) ----

CMN_CCW_WBView::CMN_CCW_WBView(QWidget* window, CCW_Poster post) : CMN_CCW_ChildView(window, std::move(post)) {
    Label(QStringLiteral("White Balance"), 7, 9, 50);
    list_ = new QComboBox(this);
    list_->setGeometry(Dx(60), Dy(7), Dx(90), Dy(12));
    QObject::connect(list_, &QComboBox::activated, this, [this](int entry) { OnModeChosen(entry); });
    one_shot_ = new nvr_HoldButton(this);
    one_shot_->SetDlgCtrlID(1648);
    if (!one_shot_->LoadBitmaps(808, 804, 0, 809)) one_shot_->setText(QStringLiteral("One Shot WB"));
    one_shot_->setGeometry(Dx(60), Dy(24), 90, 22);
    QObject::connect(one_shot_, &nvr_HoldButton::Notify, this, [this](int code) {
        if (code == NVR_HOLD_PUSHED) Post(CCW_MSG_ONE_SHOT_WB);
    });
    auto row = [&](const QString& title, int y, CCW_Trackbar*& slider, QLabel*& value, bool red) {
        gain_labels_.push_back(Label(title, 14, y, 34));
        value = Label(q(ccw_AutoText()), 48, y, 30);
        gain_labels_.push_back(Label(QStringLiteral("0"), 80, y, 10));
        // The default key handling is kept because this view has no event filter for keys. Both
        // gains go out together, whichever slider was moved.
        slider = new CCW_Trackbar(this, [this] { Post(CCW_MSG_WB_GAINS, r_, b_); });
        slider->setRange(0, 1023);
        slider->setGeometry(Dx(90), Dy(y - 2), Dx(100), Dy(12));
        gain_labels_.push_back(Label(QStringLiteral("1023"), 192, y, 20));
        QObject::connect(slider, &QSlider::valueChanged, this, [this, red](int v) { OnSlider(red, v); });
    };
    row(QStringLiteral("R Gain :"), 56, r_slider_, r_value_, true);
    row(QStringLiteral("B Gain :"), 76, b_slider_, b_value_, false);
    resize(SizeFromDialogUnits(222, 96));
    // This comes last because it runs through UpdateGainControls, which uses the sliders, labels
    // and button made above.
    FillModeList(false, 0, 0, 0, false);
}

QSlider* CMN_CCW_WBView::RedSlider() const { return r_slider_; }
QSlider* CMN_CCW_WBView::BlueSlider() const { return b_slider_; }

void CMN_CCW_WBView::FillModeList(bool newer, int32_t mode, int32_t r, int32_t b, bool control) {
    // Stored before ShowValues, because the translation between list entries and modes depends on
    // which of the two lists is loaded.
    newer_ = newer;
    {
        const QSignalBlocker block(list_);
        list_->clear();
        for (const std::u16string& n : ccw_WhiteBalanceNames(newer)) list_->addItem(q(n));
        list_->setCurrentIndex(0);
    }
    ShowValues(mode, r, b, control);
}

// Mode 7 (a one-shot running) and unknown modes change nothing; mode 1 shows as Manual with
// zero gains; Manual (8) shows the camera's gains and lets the window enable them. The
// one-shot flag is the window's: it knows when a read may still be older than the request.
void CMN_CCW_WBView::ShowValues(int32_t mode, int32_t r, int32_t b, bool control) {
    const int32_t entry = ccw_WhiteBalanceEntryOfMode(newer_, mode);
    if (mode == 7 || entry < 0) return;
    {
        const QSignalBlocker block(list_);
        list_->setCurrentIndex(entry);
    }
    if (mode == 1) {
        r_ = b_ = 0;
    } else if (mode == 8) {
        r_ = r, b_ = b;
        Post(CCW_MSG_WB_ENABLE, control ? 1 : 0);
    }
    // Mode 1 is stored as 8 so that UpdateGainControls treats it as Manual: its labels then show 0
    // rather than the automatic text.
    mode_ = mode == 1 ? 8 : mode;
    UpdateGainControls(control);
}

// Setting the flag disables the gain controls at once. Clearing it changes only the flag; the
// controls come back with the next ShowValues or EnableView.
void CMN_CCW_WBView::SetOneShotPending(bool pending) {
    one_shot_pending_ = pending;
    if (pending) UpdateGainControls(false);
}

// Shows numbers only in Manual with no one-shot pending; otherwise the sliders rest at 0 beside
// the automatic text. The sliders and labels are usable only if enable is set too, while the
// one-shot button works in any mode that is not pending.
void CMN_CCW_WBView::UpdateGainControls(bool enable) {
    const bool manual = mode_ == 8 && !one_shot_pending_;
    const bool on = manual && enable;
    {
        // Unblocked, moving the sliders to 0 would run OnSlider, which would overwrite r_ and b_
        // and post activity the user never made.
        const QSignalBlocker b1(r_slider_), b2(b_slider_);
        r_slider_->setValue(manual ? r_ : 0);
        b_slider_->setValue(manual ? b_ : 0);
    }
    const QString automatic = q(ccw_AutoText());
    r_value_->setText(manual ? QString::number(r_) : automatic);
    b_value_->setText(manual ? QString::number(b_) : automatic);
    for (QWidget* w : {static_cast<QWidget*>(r_slider_), static_cast<QWidget*>(b_slider_),
                       static_cast<QWidget*>(r_value_), static_cast<QWidget*>(b_value_)})
        w->setEnabled(on);
    for (QWidget* w : gain_labels_) w->setEnabled(on);
    one_shot_->setEnabled(enable && !one_shot_pending_);
}

void CMN_CCW_WBView::EnableView(bool enable) {
    list_->setEnabled(enable && !one_shot_pending_);
    for (QWidget* w : {static_cast<QWidget*>(r_slider_), static_cast<QWidget*>(b_slider_),
                       static_cast<QWidget*>(r_value_), static_cast<QWidget*>(b_value_)})
        w->setEnabled(enable);
    for (QWidget* w : gain_labels_) w->setEnabled(enable);
    one_shot_->setEnabled(enable && !one_shot_pending_);
    // The lines above enable the gain controls whatever the mode. This narrows it again, so that
    // outside Manual they end up disabled.
    if (enable) UpdateGainControls(true);
}

void CMN_CCW_WBView::OnModeChosen(int entry) {
    const int32_t mode = ccw_WhiteBalanceModeOfEntry(newer_, entry);
    const bool manual = mode == 8;
    if (manual) {
        // Coming from another mode, the gains start at 0; choosing Manual again keeps them. The
        // test needs the old mode_, so it must run before mode_ is overwritten.
        if (mode_ != 8) r_ = b_ = 0;
        Post(CCW_MSG_WB_ENABLE, 1);
    }
    UpdateGainControls(true);
    mode_ = mode;
    Post(CCW_MSG_WB_MODE, mode, manual ? 1 : 0);
}

// A moving thumb updates the field and label and reports activity only. The gains are sent when
// CCW_Trackbar applies, so dragging from 100 to 300 posts CCW_MSG_WB_GAINS once, on release.
void CMN_CCW_WBView::OnSlider(bool red, int value) {
    (red ? r_ : b_) = value;
    (red ? r_value_ : b_value_)->setText(QString::number(value));
    Post(CCW_MSG_WB_ACTIVITY);
}
