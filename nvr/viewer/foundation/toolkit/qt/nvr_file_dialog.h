// CNVRFileDialog: the file dialog the viewer saves pictures through. A name
// in a system folder or in a data folder (toolkit/refused_folders.h) is
// refused: the user sees message 463 ("The image could not be saved.", a
// box of the main view's route, nvr_message_box.h) and the dialog stays
// open. Always Qt's own dialog, so that the check runs.
// UI thread only.
#pragma once

#include <QFileDialog>
#include <QString>
#include <cstdint>

// The message a refused name shows, and its built-in text.
inline constexpr uint32_t NVR_IDS_IMAGE_NOT_SAVED = 463;
inline constexpr char16_t NVR_IMAGE_NOT_SAVED_TEXT[] = u"The image could not be saved.";
// The file dialog flag that asks before replacing a file.
inline constexpr uint32_t NVR_OFN_OVERWRITEPROMPT = 0x2;
// The file dialog flag that offers no "open as read-only" choice. The dialog never shows one, so
// it is accepted as given and changes nothing.
inline constexpr uint32_t NVR_OFN_HIDEREADONLY = 0x4;

// Which folder a dialog starts in when no name is given: the last one a dialog of the same kind
// saved into during this run, else the user's pictures (videos) folder, else the home folder.
enum class NvrSaveFolder { None, Pictures, Videos };

class CNVRFileDialog : public QFileDialog {
  public:
    // `filter` in the Windows form: "description|patterns|...|" (patterns
    // separated by ';'); `defaultExtension` without the dot.
    CNVRFileDialog(bool open, const QString& defaultExtension = {}, const QString& fileName = {},
                   uint32_t flags = NVR_OFN_OVERWRITEPROMPT, const QString& filter = {},
                   QWidget* parent = nullptr, NvrSaveFolder folder = NvrSaveFolder::None);

    // The folder a dialog of `kind` starts in now (see NvrSaveFolder).
    static QString StartFolder(NvrSaveFolder kind);

    // True (after telling the user) when `name` must not be chosen.
    bool RefuseFileName(const QString& name);
    // Qt's name filters of a Windows filter string.
    static QStringList NameFilters(const QString& filter);

    void accept() override;

  private:
    NvrSaveFolder folder_;
};
