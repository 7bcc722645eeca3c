// NVR_PropertyPage: one page of a property sheet (NVR_PropertySheet). A page
// is a QWidget with its own controls and layout; DoDataExchange moves its
// members into the controls and back (save), driven by UpdateData. The
// sheet calls Notify with the page notification codes (PSN_*) at the moments
// they mark, and Notify calls the virtual operation that answers each. UI
// thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "platform/ui/command_router.h"

class NVR_PropertySheet;

// Page notifications, with their Windows numbers, and the apply answers.
inline constexpr int NVR_PSN_SETACTIVE = -200;
inline constexpr int NVR_PSN_KILLACTIVE = -201;
inline constexpr int NVR_PSN_APPLY = -202;
inline constexpr int NVR_PSN_RESET = -203;
inline constexpr int NVR_PSN_HELP = -205;
inline constexpr int NVR_PSN_WIZBACK = -206;
inline constexpr int NVR_PSN_WIZNEXT = -207;
inline constexpr int NVR_PSN_WIZFINISH = -208;
inline constexpr int NVR_PSN_QUERYCANCEL = -209;
inline constexpr int NVR_PSNRET_NOERROR = 0;
inline constexpr int NVR_PSNRET_INVALID_NOCHANGEPAGE = 2;
// The help command a page receives for PSN_HELP.
inline constexpr int32_t NVR_ID_HELP = 57670;

class NVR_PropertyPage : public QWidget {
  public:
    // The tab's caption comes from the string resource `captionId` (0: none);
    // `templateId` names the page for wizard moves.
    explicit NVR_PropertyPage(uint32_t templateId = 0, uint32_t captionId = 0, QWidget* parent = nullptr);
    ~NVR_PropertyPage() override;

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption) { caption_ = caption; }
    uint32_t TemplateId() const { return templateId_; }
    // The sheet the page is in, or null.
    NVR_PropertySheet* Sheet() const { return sheet_; }
    // Whether the page has been created (shown once) in its sheet's window.
    bool IsCreated() const { return created_; }
    // Marks the page changed: the sheet's Apply button follows.
    void SetModified(bool modified = true);
    bool IsModified() const { return modified_; }
    // The page's commands; PSN_HELP runs NVR_ID_HELP here.
    platform::ui::CommandRouter& Commands() { return commands_; }

    // Moves the members into the controls (save false) or the controls into
    // the members with validation (save true); false when validation fails.
    bool UpdateData(bool save = true) { return DoDataExchange(save); }

    // The answer to a page notification (PSN_*): SETACTIVE 0 or -1,
    // KILLACTIVE 0 or 1 (keep the page), APPLY NOERROR or INVALID_NOCHANGEPAGE,
    // WIZBACK and WIZNEXT the template id to go to (0: the neighbour, -1: stay),
    // WIZFINISH and QUERYCANCEL 0 or 1 (refused); 0 for the others.
    int Notify(int code);

    // ---- the page's virtual operations ----
    // Once, when the sheet creates the page (before its first activation):
    // loads the members into the controls.
    virtual bool OnInitDialog();
    // The first activation keeps what the controls show; later ones load the
    // members into the controls again.
    virtual bool OnSetActive();
    // Saves and validates the controls; false keeps the page.
    virtual bool OnKillActive();
    virtual bool OnApply();  // calls OnOK, true
    virtual void OnReset();  // calls OnCancel
    virtual void OnOK() {}
    virtual void OnCancel() {}
    virtual bool OnQueryCancel() { return true; }
    virtual int OnWizardBack() { return 0; }
    virtual int OnWizardNext() { return 0; }
    virtual bool OnWizardFinish() { return UpdateData(true); }

  protected:
    // Moves data between members and controls; the base has none.
    virtual bool DoDataExchange(bool save);

  private:
    friend class NVR_PropertySheet;
    QString caption_;
    uint32_t templateId_;
    NVR_PropertySheet* sheet_ = nullptr;
    bool firstSetActive_ = true;
    bool created_ = false;
    bool modified_ = false;
    platform::ui::CommandRouter commands_;
};
