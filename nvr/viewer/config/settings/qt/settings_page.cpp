// The viewer settings pages' shared part (see settings_page.h).
#include "nvr/viewer/config/settings/qt/settings_page.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <QPushButton>

#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/admin_reply_post.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/config/view/working_config.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "platform-qt/default_button.h"
#include "platform-qt/posted_message.h"

// Keeps edits to the viewer settings in the page until they are saved or dropped, and polls the
// storage servers while the page is shown. A derived page calls OnSettingChanged for each edit;
// from then on changed_ makes QuerySaveChanges ask before the page is left. Saving runs
// UpdateData, StoreSettings and the file write in that order, while discarding just runs
// LoadSettings again. Server replies start on a connection's worker and reach OnServerDetails only
// through a posted message, so widgets are touched on the UI thread alone.
CFG_SettingsPage::CFG_SettingsPage(uint32_t templateId, uint32_t titleId, uint32_t promptId,
                                   const QString& discardText, QWidget* parent)
    : CFG_ConfigPage(templateId, titleId, parent),
      prompt_id_(promptId),
      save_(new QPushButton(QStringLiteral("Save Changes"), this)),
      discard_(new QPushButton(discardText, this)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(24, 20, 24, 16);
    columns_ = new QHBoxLayout();
    columns_->setSpacing(24);
    page->addLayout(columns_);
    page->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    save_->setObjectName(QString::number(IDC_CFG_SAVE_CHANGES));
    discard_->setObjectName(QString::number(IDC_CFG_DISCARD_CHANGES));
    for (QPushButton* b : {save_, discard_}) {
        // Measured from a fixed text, not from the button's own caption, so both buttons get the
        // same minimum even when discardText is shorter.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("Discard  Changes")) + 16);
        b->setEnabled(false);
        buttons->addWidget(b);
    }
    page->addLayout(buttons);
    QObject::connect(save_, &QPushButton::clicked, this, [this] { OnSaveChanges(); });
    QObject::connect(discard_, &QPushButton::clicked, this, [this] { OnDiscardChanges(); });
}

QGroupBox* CFG_SettingsPage::Group(const char* heading, int id) {
    auto* box = CFG_Named(new QGroupBox(QString::fromLatin1(heading), this), id);
    // A layout built with the box as its parent installs itself there; Column relies on finding
    // it.
    new QVBoxLayout(box);
    return box;
}

QVBoxLayout* CFG_SettingsPage::Column(QGroupBox* group) {
    // The cast holds only for a box made by Group, which gives it a QVBoxLayout. A box with
    // another kind of layout must not be passed in.
    return static_cast<QVBoxLayout*>(group->layout());
}

CCanvasUIApp* CFG_SettingsPage::App() {
    return GetCanvasUIApp();
}

bool CFG_SettingsPage::UsesStorageServer() {
    // Without an application this is false, so a page made alone opens no administration
    // connections.
    return App() != nullptr && App()->UsesStorageServer();
}

bool CFG_SettingsPage::IsAdministrator() {
    return App() != nullptr && App()->IsAdministrator();
}

// ---- changes ----

void CFG_SettingsPage::OnSettingChanged() {
    changed_ = true;
    save_->setEnabled(true);
    discard_->setEnabled(true);
    platform::qt::set_default_button(this, IDC_CFG_SAVE_CHANGES);
}

void CFG_SettingsPage::PutButtonsToSleep() {
    // Read before the buttons are disabled: Qt takes the focus from a widget as it is disabled,
    // and hasFocus would then be false for both.
    const bool had_focus = save_->hasFocus() || discard_->hasFocus();
    save_->setEnabled(false);
    discard_->setEnabled(false);
    if (had_focus) {
        if (QWidget* next = FocusAfterSave()) next->setFocus(Qt::OtherFocusReason);
    }
    // The default is taken away only when it is one of these two buttons; another default button
    // of the page stays.
    const int current = platform::qt::default_button(this);
    if (current == IDC_CFG_SAVE_CHANGES || current == IDC_CFG_DISCARD_CHANGES)
        platform::qt::set_default_button(this, 0);
}

void CFG_SettingsPage::OnSaveChanges() {
    PutButtonsToSleep();
    changed_ = false;
    (void)UpdateData(true);
    // The controls were exchanged just before, so what is stored is what they show now. The file
    // write has to follow, since it writes the settings object.
    StoreSettings();
    // The whole file; the values that wait for the exit stay waiting.
    if (nvr_ClientSettings* settings = GetClientSettings()) (void)settings->Write(false);
}

void CFG_SettingsPage::OnDiscardChanges() {
    PutButtonsToSleep();
    changed_ = false;
    LoadSettings();
}

int32_t CFG_SettingsPage::QuerySaveChanges() {
    // 1 lets the caller go on. With changes held, the answer to the question decides, and
    // OnKillActive reads 0 as staying on the page.
    if (!changed_) return 1;
    return CFG_AskToSave(
        prompt_id_, [this] { OnSaveChanges(); }, [this] { OnDiscardChanges(); });
}

// ---- showing and leaving ----

bool CFG_SettingsPage::OnSetActive() {
    if (UsesStorageServer()) {
        Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
        admin->am_ConnectAll(CFG_GetConfigSystem());
        // The page is known to the workers by its window's handle alone.
        admin->am_RegisterPage(platform::qt::window_handle(this), "RE_Get.fcgi", "redetails",
                               &CFG_SettingsPage::ServerDetailsReplyCallback);
        // Woken last, when the connections exist and "redetails" is registered, so that the
        // wake-up finds something to ask.
        admin->am_WakeAll();
    }
    return CFG_ConfigPage::OnSetActive();
}

bool CFG_SettingsPage::OnKillActive() {
    if (UsesStorageServer()) {
        Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
        admin->am_ClearPageRegistrations();
        admin->am_ReleaseAll();
    }
    if (QuerySaveChanges() == 0) return false;
    // Reached only once the page is really to be left; a 0 from the question returns before any
    // waiting.
    if (g_pCFGView != nullptr) (void)g_pCFGView->WaitWithMessagePump();
    return CFG_ConfigPage::OnKillActive();
}

// ---- replies ----

int CFG_SettingsPage::ServerDetailsReplyCallback(Admin_Connect* owner, void* page, void* argument,
                                                 int32_t kind, int32_t value, NvrDocument* doc) {
    // 0 tells the caller that the document was not taken; nothing is posted for a request that
    // never went out.
    if (kind == ADMIN_NOT_SENT) return 0;
    return CFG_PostAdminReply(static_cast<platform::ui::WindowHandle>(page), CFGM_SERVERDETAILS, owner,
                              argument, kind, value, doc);
}

void CFG_SettingsPage::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (posted == nullptr) {
        CFG_ConfigPage::customEvent(event);
        return;
    }
    // Other posted messages end here and are not handed to the base class, unlike events that are
    // no posted message at all.
    if (posted->message().message != CFGM_SERVERDETAILS) return;
    // The record goes with the message, read or not.
    if (AdminReplyMessage* reply = CFG_AdminReplyOf(posted->message())) OnServerDetails(*reply);
}
