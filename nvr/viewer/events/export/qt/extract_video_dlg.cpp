// The clip export's window (see extract_video_dlg.h).
#include "nvr/viewer/events/export/qt/extract_video_dlg.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_message_box.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "platform-qt/fonts.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/qt_dispatcher.h"
#include "platform/registry/registry.h"

namespace {

// The built-in texts of the strings the export shows.
const char16_t* BuiltInText(int32_t id) {
    switch (id) {
        case kClipExportStringNoData:
            return u"Could not save video because there was no data to record.";
        case kClipExportStringCannotCreate:
            return u"Failed to create the MOV file. Please check the write permission of the file.";
        case kClipExportStringCutConfiguration:
            return u"The video settings of the camera changed at %1:%2:%3. The video file ends there.";
        case kClipExportStringCutMixed:
            return u"JPEG and MPEG-4 video were mixed at %1:%2:%3. The video file ends there.";
        case kClipExportStringSavingAudio:
            return u"Saving audio file...";
        default:
            return u"";
    }
}

QString Text(int32_t id) {
    const std::u16string text = GetViewerString(uint32_t(id), BuiltInText(id));
    return QString::fromStdU16String(text);
}

// The message formatter's inserts %1, %2 and %3 (with or without a "!printf!" form) as two-digit
// numbers.
QString FormatTime(QString text, int hour, int minute, int second) {
    static const QRegularExpression insert(QStringLiteral("%([1-3])(![^!]*!)?"));
    const int values[] = {hour, minute, second};
    QString out;
    qsizetype at = 0;
    for (auto it = insert.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        out += QStringLiteral("%1").arg(values[m.captured(1).toInt() - 1], 2, 10, QLatin1Char('0'));
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

std::string Utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

}  // namespace

// ---- captions by the locale ----

std::string LocaleCaptionFormatter::LongDate(const std::tm& local) const {
    return Utf8(
        locale_.toString(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday), QLocale::LongFormat));
}

std::string LocaleCaptionFormatter::Time24(const std::tm& local) const {
    return Utf8(QTime(local.tm_hour, local.tm_min, local.tm_sec).toString(QStringLiteral("HH:mm:ss")));
}

std::string LocaleCaptionFormatter::DecimalSeparator() const {
    const QString point = locale_.decimalPoint();
    return point.isEmpty() ? std::string(".") : Utf8(point);
}

// ---- the window ----

ExtractVideoDlg::ExtractVideoDlg(QWidget* parent, platform::component::Object* control)
    : QDialog(parent),
      handle_(platform::qt::window_handle(this)),
      dispatcher_(new platform::qt::QtDispatcher(this)) {
    platform::qt::install_font_substitutions();
    setModal(false);
    setWindowTitle(QStringLiteral("Saving video file..."));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    auto* layout = new QVBoxLayout(this);
    display_ = new QLabel(QString(), this);
    display_->setObjectName(QStringLiteral("text_%1").arg(kDisplayId));
    display_->setMinimumWidth(320);
    layout->addWidget(display_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("position"));
    bar_->setRange(0, kBarSteps);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

    control_.AttachOrCreate(control, platform::registry::Root::machine(), *dispatcher_);
    // The writer reads the control's events itself.
    control_.SetEventHandler([this](int32_t dispid, std::span<const platform::component::Variant> args) {
        writer_->OnControlEvent(dispid, args);
    });
    writer_ = std::make_unique<ClipExportWriter>(static_cast<ClipExportHost&>(*this), formatter_,
                                                 control_.IsValid() ? &control_ : nullptr);
}

ExtractVideoDlg::~ExtractVideoDlg() {
    // The stream stops and the movie closes before the control and the window go.
    writer_->Destroy();
    control_.SetEventHandler({});
    writer_.reset();
    control_.Release();
}

bool ExtractVideoDlg::StartExtraction(const std::string& path, Camera* camera, const std::u16string& label,
                                      int64_t start, int64_t end) {
    const CameraServer* server = camera ? camera->GetCameraServer() : nullptr;
    const StorageServer* storage = server ? server->GetStorageServer() : nullptr;
    if (!storage) return false;
    ClipExportSource source;
    source.host = storage->GetHost();
    source.port = storage->GetPort();
    source.user = storage->GetUser();
    source.password = storage->GetPassword();
    VSP_Mgr* streams = VSP_Mgr::vm_GetInstance();
    source.master_host = streams->vm_GetMasterHost();
    source.master_port = streams->vm_GetMasterPort();
    source.camera_id = camera->GetStorageId();
    source.default_name = camera->GetName();
    source.caption_label = label;
    source.stream_id = streams->NextClientId();
    source.offers_sound = IsAudioCameraType(uint32_t(server->GetType()));
    return writer_->Start(path, source, start, end);
}

void ExtractVideoDlg::reject() {
    if (!ended_) writer_->Cancel();
    EndDialog();
}

void ExtractVideoDlg::EndDialog() {
    ended_ = true;
    QDialog::reject();
}

void ExtractVideoDlg::Post(uint32_t message, int64_t w) {
    (void)platform::qt::post_message(handle_, message, platform::thread::Param(w), 0);
}

void ExtractVideoDlg::customEvent(QEvent* event) {
    if (auto* posted = platform::qt::PostedMessageEvent::from(event)) {
        const platform::thread::Message& m = posted->message();
        writer_->OnMessage(m.message, int64_t(m.wparam));
        return;
    }
    QDialog::customEvent(event);
}

void ExtractVideoDlg::ShowPosition(const std::string& text, double fraction) {
    display_->setText(QString::fromStdString(text));
    const double bounded = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    bar_->setValue(int(std::lround(bounded * kBarSteps)));
}

void ExtractVideoDlg::ShowError(int32_t string_id) {
    (void)NVR_MessageBox(Text(string_id).toStdU16String(), platform::ui::MB_OK | platform::ui::MB_ICONERROR);
}

void ExtractVideoDlg::ShowCut(int32_t string_id, int hour, int minute, int second) {
    (void)NVR_MessageBox(FormatTime(Text(string_id), hour, minute, second).toStdU16String(),
                         platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
}

void ExtractVideoDlg::ShowFinished(const std::string& path, bool without_sound) {
    (void)platform::ui::ui_services().message_box(ClipExportFinishedText(path, without_sound), u"",
                                                  platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
}

void ExtractVideoDlg::SetCaption(int32_t string_id) {
    setWindowTitle(Text(string_id));
}
