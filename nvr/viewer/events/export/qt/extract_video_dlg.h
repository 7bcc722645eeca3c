// ExtractVideoDlg: the modeless "Saving video file..." window of a clip export, a thin face over
// ClipExportWriter. It shows the movie's path, then the position reached (text 1493) with a bar of
// the position over the range's length, and a Cancel button; it hosts the audio control (1725)
// that fills the movie's sound track after the video part. The writer's posts from the stream's
// data thread arrive here as posted messages and go back to the writer on the UI thread; its
// message boxes go through the main view's route (NVR_MessageBox), its captions' dates, times
// and decimal separator come from the operator's locale.
//
// The event panel creates it, keeps it, shows it and calls StartExtraction; Cancel (or the end of
// the export) only ends the window, the panel deletes it. UI thread only, but for the caption
// formatter, which the writer calls on the data thread.
//
// The audio control is attached, or made by class id. Boxes: 670 / 241 (error) and 508 / 529
// (information, the cut's local time through the message's inserts) by the UI services; caption
// 510. LocaleCaptionFormatter: long dates, 24-hour times and the decimal separator by QLocale.
#pragma once

#include <QDialog>
#include <QLocale>
#include <cstdint>
#include <memory>
#include <string>

#include "nvr/viewer/events/export/clip_export_writer.h"
#include "nvr/viewer/video/audio_window/csound_portctrl1.h"
#include "platform/ui/ui_services.h"

class Camera;
class QLabel;
class QProgressBar;
class QPushButton;

namespace platform::component {
class Object;
}
namespace platform::qt {
class QtDispatcher;
}

// Long dates, 24-hour times and the decimal separator of a locale. Any thread.
class LocaleCaptionFormatter final : public CaptionFormatter {
  public:
    explicit LocaleCaptionFormatter(QLocale locale = QLocale::system()) : locale_(std::move(locale)) {}
    std::string LongDate(const std::tm& local) const override;
    std::string Time24(const std::tm& local) const override;
    std::string DecimalSeparator() const override;

  private:
    const QLocale locale_;
};

class ExtractVideoDlg : public QDialog, private ClipExportHost {
  public:
    static constexpr int kDisplayId = 1493;
    static constexpr int kSoundControlId = 1725;
    // The bar's steps over the range's length.
    static constexpr int kBarSteps = 1000;

    // `control`: an audio control to attach (it outlives the window); null: one made by its class
    // id from the component registry (none when it cannot be made: the movie has no sound).
    explicit ExtractVideoDlg(QWidget* parent, platform::component::Object* control = nullptr);
    ~ExtractVideoDlg() override;

    // Starts the export of `camera`'s recording over [start, end] (seconds since 1970 UTC) into
    // `path`; every caption begins with `label`. Without a storage server with host and port
    // nothing starts and the window waits for Cancel. True when the stream started.
    bool StartExtraction(const std::string& path, Camera* camera, const std::u16string& label, int64_t start,
                         int64_t end);

    ClipExportWriter& Writer() { return *writer_; }
    QLabel* Display() const { return display_; }
    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }
    // The window's handle for posted messages.
    platform::ui::WindowHandle Handle() const { return handle_; }

    // Cancel: the writer stops the stream and closes the movie; the window ends.
    void reject() override;

  protected:
    void customEvent(QEvent* event) override;

  private:
    // ClipExportHost
    void Post(uint32_t message, int64_t w) override;
    void ShowPosition(const std::string& text, double fraction) override;
    void ShowError(int32_t string_id) override;
    void ShowCut(int32_t string_id, int hour, int minute, int second) override;
    void ShowFinished(const std::string& path, bool without_sound) override;
    void SetCaption(int32_t string_id) override;
    void EndDialog() override;

    platform::ui::WindowHandle handle_ = nullptr;
    platform::qt::QtDispatcher* dispatcher_ = nullptr;
    CSoundPortctrl1 control_;
    LocaleCaptionFormatter formatter_;
    std::unique_ptr<ClipExportWriter> writer_;
    QLabel* display_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool ended_ = false;
};
