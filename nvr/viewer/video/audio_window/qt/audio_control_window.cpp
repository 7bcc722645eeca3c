// CAudioControlWindow: the controls of the "Audio" window and their routes to the logic.
#include "nvr/viewer/video/audio_window/qt/audio_control_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/toolkit/qt/first_place.h"
#include "nvr/viewer/foundation/toolkit/qt/icon_button.h"
#include "nvr/viewer/video/audio_window/qt/audio_window_pictures.h"
#include "platform-qt/posted_message.h"
#include "platform/registry/registry.h"

using namespace audio_window;

namespace {
// Icons of the two toggles: the available pair (on, off), then the unavailable pair (on, off).
constexpr const uint32_t (&kReceiveIcons)[4] = kAudioReceivePictures;
constexpr const uint32_t (&kSendIcons)[4] = kAudioSendPictures;

// Gives the toggle the pair of icons of its availability; the latched state shows as the on
// icon of that pair on a sunken button.
void UsePair(CIconButton* button, const uint32_t (&icons)[4], bool available, int side) {
    // Entries 0 and 1 are the available pair and 2 and 3 the unavailable one, so an unavailable
    // toggle uses icons[2] when latched and icons[3] when not. RegisterSet fills the ids in the
    // same order.
    const uint32_t on = icons[available ? 0 : 2];
    const uint32_t off = icons[available ? 1 : 3];
    (void)button->SetIcons(on, off, on, off, side, side);
}
constexpr int kIconSide = kAudioPictureSide;
constexpr int kCollapsedOverlap = 3;  // pixels of the group's top shown while collapsed
constexpr int kExpandedMargin = 10;   // pixels below the group while expanded
}  // namespace

// Wires the control, the logic and the widgets together. Clicks, timers, posted messages and
// control events all go into logic_, and the logic answers through the AudioWindowHost calls,
// above all Refresh, which redraws from its state. The order matters: the logic needs control_,
// the follower needs the logic, and Init runs once the widgets exist.
CAudioControlWindow::CAudioControlWindow(nvr_ClientSettings& settings, MainView main_view,
                                         platform::component::Object* control, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      main_view_(std::move(main_view)),
      handle_(platform::qt::window_handle(this)),
      dispatcher_(new platform::qt::QtDispatcher(this)),
      timers_(this, [this](uintptr_t id) { logic_->OnTimer(id); }) {
    setWindowTitle(QStringLiteral("Audio"));
    setModal(false);
    std::string why;
    control_.AttachOrCreate(control, platform::registry::Root::machine(), *dispatcher_, &why);
    // The lambda reads logic_ when an event arrives, not when it is installed, so it can be set
    // before the logic is constructed.
    control_.SetEventHandler([this](int32_t dispid, std::span<const platform::component::Variant> args) {
        logic_->OnControlEvent(dispid, args);
    });
    logic_ = std::make_unique<AudioWindowLogic>(control_, static_cast<AudioWindowHost&>(*this), settings_,
                                                platform::clock::real_clock(), main_view_.camera_manager);
    follower_ = std::make_unique<AudioTileFollower>(*logic_);
    BuildControls();
    // This has to follow BuildControls, because it inserts its message into the layout made there
    // and disables the widgets.
    if (!control_.IsValid()) ShowControlMissing(why);
    // The main view's Ctrl+L reaches the window that has the focus: here it closes the panel.
    auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    QObject::connect(toggle, &QShortcut::activated, this, [this] { ToggleVisible(); });
    logic_->Init();

    const AudioWindowPlace place = AudioWindowPlace::From(settings_);
    move(place.x, place.y);
    // Must be known before the ToggleVisible below, which replaces a default position with a
    // computed one the first time the window opens.
    unplaced_ = IsDefaultFloatingPlace(place.x, place.y);
    // The window starts collapsed and hidden, so one toggle each brings it to the stored state.
    if (place.expanded) ToggleExpanded();
    if (place.shown) ToggleVisible();
}

CAudioControlWindow::~CAudioControlWindow() {
    // Does nothing if Shutdown has already run, so the place stored then is not overwritten with
    // the hidden state.
    StopAll();
    logic_->Settings().WriteTo(settings_);
    // The handler is cleared before the control is released, so an event raised during the release
    // cannot reach the logic.
    control_.SetEventHandler({});
    control_.Release();
}

void CAudioControlWindow::BuildControls() {
    // The controls sit at their natural size on a sheet; the window shows its upper part only
    // while collapsed, so the silence detection group keeps its place either way.
    content_ = new QWidget(this);
    // The widgets below are created as children of the window; adding them to this layout moves
    // them under content_, so they travel and resize with the sheet.
    auto* top = new QVBoxLayout(content_);
    auto* grid = new QGridLayout;
    recv_button_ = new CIconButton(this);
    send_button_ = new CIconButton(this);
    recv_button_->setAccessibleName(QStringLiteral("Receive"));
    send_button_->setAccessibleName(QStringLiteral("Send"));
    for (CIconButton* b : {recv_button_, send_button_}) b->setMinimumSize(kIconSide + 8, kIconSide + 8);
    recv_bar_ = new QProgressBar(this);
    send_bar_ = new QProgressBar(this);
    for (QProgressBar* bar : {recv_bar_, send_bar_}) {
        bar->setRange(0, 100);
        bar->setTextVisible(false);
    }
    recv_text_ = new QLabel(QStringLiteral("0.00"), this);
    send_text_ = new QLabel(QStringLiteral("0.00"), this);
    grid->addWidget(recv_button_, 0, 0);
    grid->addWidget(recv_bar_, 0, 1);
    grid->addWidget(recv_text_, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("kbps"), this), 0, 3);
    grid->addWidget(send_button_, 1, 0);
    grid->addWidget(send_bar_, 1, 1);
    grid->addWidget(send_text_, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("kbps"), this), 1, 3);
    top->addLayout(grid);

    play_with_mic_ = new QCheckBox(QStringLiteral("&Play audio also when using the microphone"), this);
    setup_ = new QPushButton(QStringLiteral("Setup..."), this);
    auto* row = new QHBoxLayout;
    row->addWidget(play_with_mic_);
    row->addWidget(setup_);
    top->addLayout(row);

    vad_group_ = new QGroupBox(QStringLiteral("Silence Detection"), this);
    auto* vad = new QVBoxLayout(vad_group_);
    vad_used_ = new QCheckBox(QStringLiteral("Use silence detection to reduce network traffic"), vad_group_);
    vad_default_ = new QRadioButton(QStringLiteral("Use the &default sensitivity setting"), vad_group_);
    vad_manual_ = new QRadioButton(QStringLiteral("Set the sensitivity &manually"), vad_group_);
    trackbar_ = new QSlider(Qt::Horizontal, vad_group_);
    // A new slider stands at 0, so this range moves it to 1 and emits valueChanged. The signal is
    // connected further down, so that first change does not reach the logic as an operator's
    // setting.
    trackbar_->setRange(1, 100);
    trackbar_->setTickInterval(10);
    trackbar_->setTickPosition(QSlider::TicksBelow);
    low_ = new QLabel(QStringLiteral("Low"), vad_group_);
    high_ = new QLabel(QStringLiteral("High"), vad_group_);
    auto* slide = new QHBoxLayout;
    slide->addWidget(low_);
    slide->addWidget(trackbar_);
    slide->addWidget(high_);
    vad->addWidget(vad_used_);
    vad->addWidget(vad_default_);
    vad->addWidget(vad_manual_);
    vad->addLayout(slide);
    top->addWidget(vad_group_);
    QSizePolicy keep = vad_group_->sizePolicy();
    // The hidden group keeps its space in the layout, so FitHeight gets the same group position
    // whether the panel is collapsed or expanded.
    keep.setRetainSizeWhenHidden(true);
    vad_group_->setSizePolicy(keep);
    vad_group_->setVisible(false);

    QObject::connect(recv_button_, &QAbstractButton::clicked, this, [this] { logic_->OnReceiveToggle(); });
    QObject::connect(send_button_, &QAbstractButton::clicked, this, [this] { logic_->OnSendToggle(); });
    // The check boxes and radio buttons use clicked, which Qt emits for the operator's action but
    // not for setChecked, so Refresh can update them without calling back into the logic.
    QObject::connect(play_with_mic_, &QCheckBox::clicked, this,
                     [this](bool on) { logic_->OnPlayWithMic(on); });
    QObject::connect(setup_, &QPushButton::clicked, this, [this] { ToggleExpanded(); });
    QObject::connect(vad_used_, &QCheckBox::clicked, this, [this](bool on) { logic_->OnVadUsed(on); });
    QObject::connect(vad_default_, &QRadioButton::clicked, this, [this] { logic_->OnVadDefault(); });
    QObject::connect(vad_manual_, &QRadioButton::clicked, this, [this] { logic_->OnVadManual(); });
    // Unlike clicked, valueChanged also fires for setValue. When Refresh moves the slider to the
    // logic's position, p equals that position and is ignored; only a different value is passed
    // on.
    QObject::connect(trackbar_, &QSlider::valueChanged, this, [this](int p) {
        if (p != logic_->Vad().position) logic_->OnTrackbar(p);
    });
    // While collapsed, Tab from "Setup..." goes back to the receive toggle.
    setTabOrder(setup_, recv_button_);
    FitHeight();
    // Both unavailable until a camera says otherwise; centred in the buttons as laid out.
    UsePair(recv_button_, kReceiveIcons, false, kIconSide);
    // The starting pair must agree with recv_drawn_available_ and send_drawn_available_, both
    // initially false. Refresh swaps icons only when availability differs from those flags, so a
    // mismatch here would leave the wrong pictures showing.
    UsePair(send_button_, kSendIcons, false, kIconSide);
}

void CAudioControlWindow::ShowControlMissing(const std::string& why) {
    // Without the control there is nothing to listen to or talk with: the panel says so and
    // offers no control that would do nothing.
    QString text = QStringLiteral("The audio control is not installed: sound cannot be heard or sent.");
    if (!why.empty()) text += QStringLiteral("\n(") + QString::fromStdString(why) + QStringLiteral(")");
    missing_ = new QLabel(text, content_);
    missing_->setWordWrap(true);
    missing_->setObjectName(QStringLiteral("AudioControlMissing"));
    // The cast relies on BuildControls having given content_ a QVBoxLayout. Index 0 puts the
    // message above the toggles.
    static_cast<QVBoxLayout*>(content_->layout())->insertWidget(0, missing_);
    for (QWidget* w : std::initializer_list<QWidget*>{recv_button_, send_button_, recv_bar_, send_bar_, recv_text_,
                                                      send_text_, play_with_mic_, setup_})
        w->setEnabled(false);
    // The message pushes the group down, so the window height has to be computed again.
    FitHeight();
}

void CAudioControlWindow::FitHeight() {
    content_->adjustSize();
    content_->move(0, 0);
    // Qt normally defers layout work until a widget is shown. Applying the geometry now makes the
    // group's position current for the height computed below, even while the window is hidden.
    content_->layout()->setGeometry(content_->rect());
    // Collapsed: the bottom edge just below the top of the group; expanded: a margin below it.
    const QRect group = vad_group_->geometry();
    // With the group at y 120 and 130 pixels high, the collapsed window is 120 + 3 = 123 pixels
    // tall and the expanded one 120 + 130 + 10 = 260.
    const int height = expanded_ ? group.y() + group.height() + kExpandedMargin : group.y() + kCollapsedOverlap;
    setFixedSize(content_->width(), height);
}

void CAudioControlWindow::Refresh() {
    // The logic receives this window as its host before BuildControls has run, so a redraw asked
    // for that early is ignored.
    if (!recv_button_) return;
    const auto draw = [](CIconButton* button, const uint32_t(&icons)[4], bool& drawn_available,
                         QProgressBar* bar, QLabel* text, const DirectionView& v) {
        // The toggle stays clickable: the operator latches it whatever the camera offers now.
        if (drawn_available != v.available) {
            drawn_available = v.available;
            UsePair(button, icons, v.available, kIconSide);
        }
        button->SetOn(v.on);
        // The pressed look carries the latched state by itself when the direction is unavailable,
        // since both unavailable pictures are drawn alike.
        button->SetPressedLook(v.on);
        bar->setEnabled(v.available);
        text->setEnabled(v.available);
        bar->setValue(v.bar);
        const QString t = QString::fromStdU16String(v.text);
        if (text->text() != t) text->setText(t);
    };
    draw(recv_button_, kReceiveIcons, recv_drawn_available_, recv_bar_, recv_text_, logic_->Receive());
    draw(send_button_, kSendIcons, send_drawn_available_, send_bar_, send_text_, logic_->Send());
    play_with_mic_->setChecked(logic_->PlayWithMic());
    const VadView v = logic_->Vad();
    vad_used_->setChecked(v.used_checked);
    // Qt refuses to uncheck the selected button of an exclusive pair, so clearing one may do
    // nothing by itself; checking the other is what moves the selection. Setting both therefore
    // ends correctly in either direction.
    vad_default_->setChecked(!v.manual);
    vad_manual_->setChecked(v.manual);
    vad_default_->setEnabled(v.radios_enabled);
    vad_manual_->setEnabled(v.radios_enabled);
    trackbar_->setEnabled(v.trackbar_enabled);
    low_->setEnabled(v.trackbar_enabled);
    high_->setEnabled(v.trackbar_enabled);
    if (trackbar_->value() != v.position) trackbar_->setValue(v.position);
}

void CAudioControlWindow::ToggleVisible() {
    // After shutdown the window must not reappear while it waits for its deferred deletion.
    if (shut_down_) return;
    const bool show_it = !isVisible();
    // Never placed by the operator: it opens at the middle of the video area's right edge.
    if (show_it && unplaced_ && parentWidget()) {
        // The flag is cleared on first use, so later openings keep wherever the operator has moved
        // the window. Without a parent there is no area to place it against, and the flag stays
        // set.
        unplaced_ = false;
        move(FirstFloatingPlace(*parentWidget(), frameGeometry().size(), true));
    }
    setVisible(show_it);
    logic_->SetVisible(show_it);
}

void CAudioControlWindow::ToggleExpanded() {
    expanded_ = !expanded_;
    vad_group_->setVisible(expanded_);
    // The height depends on expanded_, so it is recomputed after the flag changes.
    FitHeight();
}

void CAudioControlWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides the window: the event is refused, so the dialog survives and can be shown
    // again. It is also collapsed, so it next opens at its small height, and the logic learns of
    // this through Close rather than SetVisible.
    event->ignore();
    hide();
    if (expanded_) ToggleExpanded();
    logic_->Close();
}

void CAudioControlWindow::StorePlace() {
    AudioWindowPlace place;
    place.x = pos().x();
    place.y = pos().y();
    place.shown = isVisible();
    place.expanded = expanded_;
    place.WriteTo(settings_);
}

void CAudioControlWindow::StopAll() {
    if (shut_down_) return;
    // Set before anything is stopped, so a call that comes back here during the shutdown returns
    // at once.
    shut_down_ = true;
    logic_->Shutdown();
    follower_->SetSubject(nullptr);  // lets the selection go; the logic hears nothing more
    // Timers are killed after the logic has shut down, which also catches one it might set while
    // stopping.
    timers_.KillAll();
    StorePlace();
}

void CAudioControlWindow::Shutdown() {
    if (shut_down_) return;
    // StopAll records whether the window is visible, so it must run before hide; the other order
    // would store every exit as hidden and the panel would not reopen at the next start.
    StopAll();
    hide();
    // Deletion waits for the event loop, so Shutdown may be called from one of the window's own
    // handlers. The destructor then finishes the settings and the control.
    deleteLater();
}

// Queues the message rather than calling the logic directly; it comes back through customEvent on
// the window's thread.
void CAudioControlWindow::Post(uint32_t message, int64_t wparam, int64_t lparam) {
    (void)platform::qt::post_message(handle_, message,
                                     platform::thread::Param(wparam), platform::thread::Param(lparam));
}

void CAudioControlWindow::customEvent(QEvent* event) {
    // Only posted messages are for the logic; any other custom event keeps the default QDialog
    // handling.
    if (auto* posted = platform::qt::PostedMessageEvent::from(event)) {
        const platform::thread::Message& m = posted->message();
        logic_->OnMessage(m.message, int64_t(m.wparam), int64_t(m.lparam));
        return;
    }
    QDialog::customEvent(event);
}

int64_t CAudioControlWindow::TimelineTime() {
    // The main view's callbacks are optional: an unset one yields 0 here, and likewise an empty
    // AudioServer or client id 0 below.
    return main_view_.timeline_time ? main_view_.timeline_time() : 0;
}

AudioServer CAudioControlWindow::StreamManagerAddress() {
    return main_view_.stream_manager_address ? main_view_.stream_manager_address() : AudioServer{};
}

int32_t CAudioControlWindow::NextClientId() {
    return main_view_.next_client_id ? main_view_.next_client_id() : 0;
}
