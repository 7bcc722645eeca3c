/*
 * Collects a camera's new settings in a simple or an extended form and leaves them in request_ for
 * the caller. Each edit runs Fields and UpdateOk to enable OK; OnOk then checks for DHCP, checks
 * the address, builds the request and, if wanted, pings the address on a worker thread. The worker
 * posts its answer back to PingDone on the UI thread, which either accepts or returns to the form.
 * The request is cleared when the address is in use or the dialog is cancelled, so it is
 * meaningful only after acceptance without set_by_dhcp().
 */
#include "tools/netprimer/qt/npr_setting_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform-qt/posted_message.h"
#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"
#include "tools/netprimer/core/npr_exchange.h"
#include "tools/netprimer/core/npr_strings.h"
#include "tools/netprimer/qt/npr_box.h"

namespace netprimer {
namespace {

// The dialogs read at most this many characters from a field.
constexpr int kFieldLimit = 79;

std::string FieldText(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

// Lets through what can still grow into an address: up to three numbers with their dots, then an
// optional last number. 256 or two dots in a row cannot be typed, but an unfinished address can,
// so completeness has to be checked elsewhere. Fifteen characters are four three-digit numbers and
// three dots.
void SetAddressValidator(QLineEdit* edit) {
    static const QRegularExpression kPartial(
        R"(^((25[0-5]|2[0-4]\d|[01]?\d?\d)\.){0,3}(25[0-5]|2[0-4]\d|[01]?\d?\d)?$)");
    edit->setValidator(new QRegularExpressionValidator(kPartial, edit));
    edit->setMaxLength(15);
}

// The form is chosen once from the camera's extended support. In the simple form the mask,
// gateway, time zone and video widgets are not created, so other methods must test extended_
// before using them.
SettingDialog::SettingDialog(const CameraRow& camera, SettingDialogContext context, QWidget* parent)
    : QDialog(parent), camera_(camera), context_(std::move(context)), extended_(camera.extended_support != 0) {
    setObjectName(extended_ ? "dialog115" : "dialog103");
    setWindowTitle(QtText(Strings().get(kStrSettingTitle) + camera.model));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* grid = new QGridLayout;
    int row = 0;
    // Adds a label and its field in one grid row; row advances only in the second addWidget, so
    // both land side by side. The label is returned for callers that enable and disable it with
    // the field.
    auto add = [&](const char* label, QWidget* field, const char* name) {
        field->setObjectName(name);
        auto* l = new QLabel(tr(label));
        l->setBuddy(field);
        grid->addWidget(l, row, 0);
        grid->addWidget(field, row++, 1);
        return l;
    };
    auto* mac = new QLabel(QtText(camera.mac_text));
    add("MAC address :", mac, "mac");
    auto line = [](QLineEdit::EchoMode mode = QLineEdit::Normal) {
        auto* e = new QLineEdit;
        e->setMaxLength(kFieldLimit);
        e->setEchoMode(mode);
        return e;
    };
    user_ = line();
    password_ = line(QLineEdit::Password);
    address_ = line();
    SetAddressValidator(address_);
    if (extended_) {
        add("User name :", user_, "user");
        add("Password :", password_, "password");
        add("IP address :", address_, "address");
        mask_ = line();
        SetAddressValidator(mask_);
        add("Subnet mask :", mask_, "mask");
        gateway_box_ = new QCheckBox(tr("Enter a default gateway address"));
        gateway_box_->setObjectName("gatewayBox");
        grid->addWidget(gateway_box_, row++, 0, 1, 2);
        gateway_ = line();
        SetAddressValidator(gateway_);
        gateway_label_ = add("Gateway address :", gateway_, "gateway");
        time_zone_ = new QComboBox;
        add("Time zone :", time_zone_, "timeZone");
        video_ = new QComboBox;
        video_label_ = add("Video signal :", video_, "video");
    } else {
        add("IP address :", address_, "address");
        add("User name :", user_, "user");
        add("Password :", password_, "password");
    }
    too_long_ = new QLabel(QtText(Strings().get(kStrCredentialsTooLong)));
    too_long_->setObjectName("tooLong");
    too_long_->setWordWrap(true);
    too_long_->setStyleSheet("color: #c00000");
    too_long_->hide();

    ok_ = new QPushButton(tr("OK"));
    ok_->setObjectName("ok");
    ok_->setDefault(true);
    cancel_ = new QPushButton(tr("Cancel"));
    cancel_->setObjectName("cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addWidget(too_long_);
    top->addLayout(buttons);

    // Start values.
    if (!camera.address_text.empty()) address_->setText(QtText(camera.address_text));
    if (extended_) {
        const ExtendedDefaults d = ExtendedDialogDefaults(*context_.settings, camera);
        mask_->setText(QtText(d.mask));
        gateway_->setText(QtText(d.gateway));
        gateway_box_->setChecked(d.gateway_ticked);
        zones_ = LoadTimeZoneList(*context_.settings, context_.core->remembered_time_zone(), PcTimeZoneBias());
        // The zone's value travels as item data, so Fields can read it without looking into zones_
        // again.
        for (const TimeZoneEntry& z : zones_.entries) time_zone_->addItem(QtText(z.text), z.value);
        if (!zones_.entries.empty()) time_zone_->setCurrentIndex(int(zones_.selected));
        const VideoSignalList videos = LoadVideoSignalList(*context_.settings, camera.video_signal);
        for (const std::string& v : videos.entries) video_->addItem(QtText(v));
        // Index -1 shows no choice, and Fields then leaves the video signal unset.
        video_->setCurrentIndex(videos.selected ? int(*videos.selected) : -1);
        // A video signal of -1 disables the choice along with its label.
        const bool has_video = camera.video_signal != -1;
        video_->setEnabled(has_video);
        video_label_->setEnabled(has_video);
        const auto follow_box = [this] {
            gateway_->setEnabled(gateway_box_->isChecked());
            gateway_label_->setEnabled(gateway_box_->isChecked());
        };
        // Run once by hand, because ticking the box above happened before the signal was
        // connected.
        follow_box();
        connect(gateway_box_, &QCheckBox::toggled, this, [this, follow_box] {
            follow_box();
            UpdateOk();
        });
        for (QLineEdit* e : {mask_, gateway_}) connect(e, &QLineEdit::textChanged, this, &SettingDialog::UpdateOk);
        for (QComboBox* c : {time_zone_, video_})
            connect(c, &QComboBox::currentIndexChanged, this, &SettingDialog::UpdateOk);
        user_->setFocus();
    } else {
        address_->setFocus();
    }
    // Connected after the start values are filled in, so UpdateOk does not run on a half-filled
    // form; the call at the end sets the first state.
    for (QLineEdit* e : {address_, user_, password_}) connect(e, &QLineEdit::textChanged, this, &SettingDialog::UpdateOk);
    connect(ok_, &QPushButton::clicked, this, &SettingDialog::OnOk);
    connect(cancel_, &QPushButton::clicked, this, &SettingDialog::reject);
    UpdateOk();
}

SettingDialog::~SettingDialog() {
    // Destroying a std::thread that is still joinable terminates the program, so this waits for
    // the ping to finish.
    if (ping_.joinable()) ping_.join();
}

DialogFields SettingDialog::Fields() const {
    DialogFields f;
    f.extended = extended_;
    f.user = FieldText(user_->text());
    f.password = FieldText(password_->text());
    f.address = FieldText(address_->text());
    if (extended_) {
        f.mask = FieldText(mask_->text());
        f.gateway_ticked = gateway_box_->isChecked();
        f.gateway = FieldText(gateway_->text());
        if (time_zone_->currentIndex() >= 0) f.time_zone = time_zone_->currentData().toInt();
        // Counted from 1: the first entry, index 0, is passed on as 1.
        if (video_->currentIndex() >= 0) f.video_signal = video_->currentIndex() + 1;
    }
    return f;
}

void SettingDialog::UpdateOk() {
    const OkButtonState s = UpdateOkButton(Fields(), camera_);
    ok_->setEnabled(s.enabled);
    too_long_->setVisible(s.credentials_too_long);
}

void SettingDialog::Box(uint32_t id, const std::string& insert) {
    ShowBox(FormatMessage(id, insert), platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
}

void SettingDialog::OnOk() {
    if (!ok_->isEnabled() || pinging()) return;
    const DialogFields f = Fields();
    // Asked when OK is pressed, since the camera list can change while the dialog is open. The
    // dialog then closes as accepted with an empty request, and the caller has to look at
    // set_by_dhcp().
    if (WasAddressSetByDhcp(context_.core->cameras(), camera_.mac_text)) {
        Box(kStrSetByDhcp);
        set_by_dhcp_ = true;
        accept();
        return;
    }
    // Message 0 means the address passed; otherwise the dialog stays open for a correction.
    if (const CheckOutcome c = CheckDialogAddress(f); c.message != 0) {
        Box(c.message, c.insert);
        return;
    }
    // Taken before the ping, so acceptance from PingDone delivers the same values that were
    // checked here.
    request_ = CollectRequest(f, camera_, *context_.settings);
    if (!PingWanted(f, camera_)) {
        accept();
        return;
    }
    // The ping blocks for seconds: on a worker, the dialog disabled meanwhile.
    setEnabled(false);
    if (context_.show_progress) context_.show_progress(kStrConfirmingAddress);
    // The worker gets its own copies of the address, mode and timing, so it reads no widget or
    // member while pinging; it uses this only to post the result to the UI thread.
    ping_ = std::thread([this, address = f.address, mode = context_.ping_mode, timing = context_.ping_timing] {
        const bool in_use = PingAddress(address, mode, timing);
        (void)platform::qt::invoke_queued(this, [this, in_use] { PingDone(in_use); });
    });
}

void SettingDialog::PingDone(bool in_use) {
    // The worker has posted its result and has almost nothing left to do, so the join is short. It
    // is also required before another ping: assigning to a joinable std::thread terminates the
    // program.
    if (ping_.joinable()) ping_.join();
    if (context_.close_progress) context_.close_progress();
    setEnabled(true);
    if (in_use) {
        // The box needs the address from request_, so the request is cleared only after it.
        Box(kStrAddressInUse, request_.new_address);
        request_ = {};
        address_->setFocus();
        return;
    }
    accept();
}

void SettingDialog::reject() {
    // Escape and Cancel wait for a running ping.
    if (pinging()) return;
    // Drops a request left from an earlier OK, so a cancelled dialog hands nothing on.
    request_ = {};
    QDialog::reject();
}

void SettingDialog::closeEvent(QCloseEvent* event) {
    // Closing now would end the dialog while the worker still has a result to post to it.
    if (pinging()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace netprimer
