// CFG_SettingsPage: what the two viewer settings pages ("Viewer Settings (Admin)" and "Viewer
// Settings") share. Changes stay in the page until "Save Changes" (1457), which stores them in
// the settings object and writes the whole settings file (with the at-exit values left for the
// exit); "Discard Changes" (1456) loads the settings again. Both buttons wake with the first
// change, which makes "Save Changes" the page's default button; saving and discarding put them
// to sleep again (the focus, when on one of them, goes to the page's own control).
//
// While the page is shown, with a storage server, every storage server of the working
// configuration keeps its administration connection and is asked for its details
// ("redetails") at each of the connection's polls; the replies come back as message 1424
// (an AdminReplyMessage). Leaving the page ends the polls and the connections, then asks the
// save question (Cancel stays, the connections left closed until the page is shown again),
// then waits for a save outstanding. UI thread only, but the reply callback.
#pragma once

#include <QString>
#include <cstdint>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/view/qt/config_page.h"

class Admin_Connect;
class CCanvasUIApp;
class QGroupBox;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
struct AdminReplyMessage;

// The settings pages' buttons.
inline constexpr int IDC_CFG_DISCARD_CHANGES = 1456;
inline constexpr int IDC_CFG_SAVE_CHANGES = 1457;

class CFG_SettingsPage : public CFG_ConfigPage {
  public:
    // `promptId`: the save question's string; `discardText`: the discard button's caption.
    CFG_SettingsPage(uint32_t templateId, uint32_t titleId, uint32_t promptId, const QString& discardText,
                     QWidget* parent = nullptr);

    int32_t QuerySaveChanges() override;
    // The page holds changes not saved yet.
    bool HasChanges() const { return changed_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* DiscardButton() const { return discard_; }

    // The "redetails" callback both settings pages register (a connection's worker): a reply
    // that was sent (any kind but 1) goes to the page's window as 1424; `page` is the window's
    // handle. 1: it took the document.
    static int ServerDetailsReplyCallback(Admin_Connect* owner, void* page, void* argument, int32_t kind,
                                          int32_t value, NvrDocument* doc);

  protected:
    // The page's controls read from the settings object (at the initialisation and on discard).
    virtual void LoadSettings() = 0;
    // The page's controls stored in the settings object (the file is written afterwards).
    virtual void StoreSettings() = 0;
    // Where the focus goes when a sleeping button had it.
    virtual QWidget* FocusAfterSave() const = 0;
    // A details reply (1424); the record is freed afterwards.
    virtual void OnServerDetails(AdminReplyMessage& reply) { (void)reply; }

    // Where a page puts its columns; the buttons stand below, at the right.
    QHBoxLayout* Columns() const { return columns_; }
    // A frame of controls with its heading (the heading's id names it), laid out top down.
    QGroupBox* Group(const char* heading, int id);
    // The frame's column of controls.
    static QVBoxLayout* Column(QGroupBox* group);

    // A change: the page holds changes, both buttons awake, Save the default.
    void OnSettingChanged();
    void OnSaveChanges();
    void OnDiscardChanges();
    // Both buttons asleep, the focus and the default button off them.
    void PutButtonsToSleep();

    bool OnSetActive() override;
    bool OnKillActive() override;
    void customEvent(QEvent* event) override;

    // The application (null in a page made without one) and its two flags.
    static CCanvasUIApp* App();
    static bool UsesStorageServer();
    static bool IsAdministrator();

  private:
    uint32_t prompt_id_;
    bool changed_ = false;
    QHBoxLayout* columns_;
    QPushButton* save_;
    QPushButton* discard_;
};
