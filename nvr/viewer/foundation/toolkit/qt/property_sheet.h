// NVR_PropertySheet: the tabbed property sheet every configuration dialog
// of the viewer and of the storage-server configuration tool stands on. A
// QWidget holding a QTabWidget of pages (NVR_PropertyPage, not owned) and a
// row of standard buttons: OK (1), Cancel (2), Apply (12321) and Help (9),
// or in a wizard Back (12323), Next (12324), Finish (12325), Cancel and
// Help. DoModal runs the sheet in a QDialog and answers the button that
// ended it; Create makes it modeless, as a window of its own or as a child
// of another widget, without the standard buttons.
//
// The sheet's "window" exists from DoModal or Create until the sheet ends:
// only then are the pages in the tab widget. Before that GetPageCount and
// the active page come from the page list and the start page. A page is
// created (OnInitDialog) at its first activation; moving to another page
// asks the current one (OnKillActive) first and stays when it refuses.
// UI thread only.
//
// The sheet is a static library of its own (nvr_property_sheet) over platform-qt alone, which the
// storage-server configuration tool links without the viewer. Ctrl+Tab and Ctrl+Page keys change
// pages; the tab bar is at most 32 dialog units high; a minimal wizard.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class NVR_PropertyPage;
class QDialog;
class QPushButton;
class QTabBar;
class QTabWidget;
class QVBoxLayout;
class QHBoxLayout;

// The sheet's button ids.
inline constexpr int NVR_ID_OK = 1;
inline constexpr int NVR_ID_CANCEL = 2;
inline constexpr int NVR_ID_HELP_BUTTON = 9;
inline constexpr int NVR_ID_APPLY_NOW = 12321;
inline constexpr int NVR_ID_WIZBACK = 12323;
inline constexpr int NVR_ID_WIZNEXT = 12324;
inline constexpr int NVR_ID_WIZFINISH = 12325;
// Wizard button flags (SetWizardButtons).
inline constexpr uint32_t NVR_PSWIZB_BACK = 0x1;
inline constexpr uint32_t NVR_PSWIZB_NEXT = 0x2;
inline constexpr uint32_t NVR_PSWIZB_FINISH = 0x4;
inline constexpr uint32_t NVR_PSWIZB_DISABLEDFINISH = 0x8;
// Create's styles: the default (a window of its own) and the child bit.
inline constexpr uint32_t NVR_SHEET_DEFAULT_STYLE = 0xFFFFFFFF;
inline constexpr uint32_t NVR_WS_CHILD = 0x40000000;
inline constexpr uint32_t NVR_WS_VISIBLE = 0x10000000;
// The most the tab bar may be high, in dialog units.
inline constexpr int NVR_SHEET_TAB_HEIGHT_DLU = 32;

// The default button of a wizard: `requested` when `usable` (visible and
// enabled) answers true for it, else the first usable of Next, Finish, Back
// and Cancel; `requested` when none is.
int NVR_WizardDefaultButton(int requested, const std::function<bool(int id)>& usable);

class NVR_PropertySheet : public QWidget {
  public:
    explicit NVR_PropertySheet(const QString& caption = {}, QWidget* parentWnd = nullptr, int startPage = 0);
    // The caption from the string resource `captionId`.
    NVR_PropertySheet(uint32_t captionId, QWidget* parentWnd, int startPage = 0);
    // Lets go of the pages (they are not owned).
    ~NVR_PropertySheet() override;
    NVR_PropertySheet(const NVR_PropertySheet&) = delete;
    NVR_PropertySheet& operator=(const NVR_PropertySheet&) = delete;

    // ---- pages ----
    void AddPage(NVR_PropertyPage* page);
    void RemovePage(int index);
    void RemovePage(NVR_PropertyPage* page);
    // The tab count while the window exists, else the number of pages added.
    int GetPageCount() const;
    NVR_PropertyPage* GetPage(int index) const;
    // The page's index, -1 for a page never added.
    int GetPageIndex(const NVR_PropertyPage* page) const;
    // The current tab while the window exists, else the start page.
    int GetActiveIndex() const;
    NVR_PropertyPage* GetActivePage() const;
    // Moves to the page (the current one may refuse); before the window
    // exists it sets the start page. False when the page is not active then.
    bool SetActivePage(int index);
    bool SetActivePage(NVR_PropertyPage* page);

    void SetTitle(const QString& caption);
    QString Title() const { return caption_; }
    // Shows the Help button (before the window is made).
    void EnableHelp(bool on) { help_ = on; }
    // Makes the sheet a wizard (before the window is made).
    void SetWizardMode() { wizard_ = true; }
    bool IsWizard() const { return wizard_; }
    // Enables Back and Next and shows Finish (enabled or not) for NVR_PSWIZB_* flags.
    void SetWizardButtons(uint32_t flags);
    // Makes `id` the default button; a wizard picks another when `id` cannot be used.
    void SetDefaultButton(int id);
    int DefaultButton() const;

    // ---- the window ----
    // Runs the sheet in a modal QDialog; the id of the button that ended it.
    virtual int DoModal();
    // Makes the sheet modeless: with NVR_WS_CHILD a child of `parent`, else
    // a window of its own owned by `parent`; shown unless a given style
    // lacks NVR_WS_VISIBLE. The standard buttons are hidden and the sheet
    // ends where the OK button's top was. False when the window exists.
    virtual bool Create(QWidget* parent = nullptr, uint32_t style = NVR_SHEET_DEFAULT_STYLE,
                        uint32_t exStyle = 0);
    bool IsWindow() const { return created_; }
    // Ends a modeless sheet: hides it, lets go of its pages, then PostNcDestroy.
    void DestroyWindow();
    // The button a press of it or a close recorded last.
    int GetModalResult() const { return modalResult_; }
    // Presses a standard button as a click does; false for an id the sheet has not.
    bool PressButton(int id);
    QPushButton* Button(int id) const;
    // The tab bar other code sizes pages by.
    QTabBar* GetTabControl() const;
    // Puts `bar` in place of the tab widget's own tab bar, before the window is made (a tab
    // strip that draws itself): the sheet owns it from then on. False, and the caller keeps the
    // bar, once the window exists or for null.
    bool SetTabBar(QTabBar* bar);
    QTabWidget* Tabs() const { return tabs_; }

  protected:
    // When the window is made, before the start page is activated: limits
    // the tab bar to 32 dialog units, hides the buttons of a modeless sheet.
    virtual bool OnInitDialog();
    // After the window of a sheet has gone; a sheet on the heap may delete
    // itself here (deleteLater).
    virtual void PostNcDestroy() {}
    void closeEvent(QCloseEvent* event) override;

  private:
    friend class NVR_PropertyPage;
    friend class NvrSheetDialog;
    void BuildWidgets();
    void MakeWindow();
    void EndWindow();
    void OnTabChanged(int index);
    void Activate(int index);
    void Step(int delta);
    bool KillActive();
    bool ApplyPages();
    void OnButton(int id);
    void EndSheet(int id);
    void WizardMove(int code, int delta);
    void ForgetPage(NVR_PropertyPage* page);
    void UpdateApplyButton();

    QString caption_;
    QWidget* parentWnd_;
    int startPage_;
    std::vector<NVR_PropertyPage*> pages_;
    QTabWidget* tabs_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QHBoxLayout* buttonRow_ = nullptr;
    std::vector<std::pair<int, QPushButton*>> buttons_;
    QDialog* dialog_ = nullptr;  // while DoModal runs
    bool created_ = false;
    bool modeless_ = false;
    bool wizard_ = false;
    bool help_ = false;
    bool switching_ = false;  // tab changes the sheet makes itself
    int active_ = -1;
    int modalResult_ = 0;
};
