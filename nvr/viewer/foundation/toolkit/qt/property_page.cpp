// The property page's notification answers and data exchange.
#include "nvr/viewer/foundation/toolkit/qt/property_page.h"

#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/ui/ui_services.h"

// Turns the sheet's notification codes into calls of the page's virtual operations, and their
// answers back into the numbers the sheet tests. The base operations load the controls on
// initialisation and on later activations, and save them when the page is left, all through
// DoDataExchange.
NVR_PropertyPage::NVR_PropertyPage(uint32_t templateId, uint32_t captionId, QWidget* parent)
    : QWidget(parent), templateId_(templateId) {
    if (captionId != 0)
        caption_ = platform::qt::to_qstring(platform::ui::ui_services().load_string(captionId));
}

NVR_PropertyPage::~NVR_PropertyPage() {
    // Takes the page out of the sheet's list, which would otherwise keep a dangling pointer. A
    // sheet destroyed first has already set sheet_ to null.
    if (sheet_) sheet_->ForgetPage(this);
}

void NVR_PropertyPage::SetModified(bool modified) {
    modified_ = modified;
    if (sheet_) sheet_->UpdateApplyButton();
}

int NVR_PropertyPage::Notify(int code) {
    switch (code) {
        case NVR_PSN_SETACTIVE:
            return OnSetActive() ? 0 : -1;
        case NVR_PSN_KILLACTIVE:
            return OnKillActive() ? 0 : 1;
        case NVR_PSN_APPLY:
            return OnApply() ? NVR_PSNRET_NOERROR : NVR_PSNRET_INVALID_NOCHANGEPAGE;
        case NVR_PSN_RESET:
            OnReset();
            return 0;
        case NVR_PSN_HELP:
            commands_.execute(NVR_ID_HELP);
            return 0;
        case NVR_PSN_WIZBACK:
            // The wizard answers are already numbers in the sheet's terms and pass through
            // unchanged.
            return OnWizardBack();
        case NVR_PSN_WIZNEXT:
            return OnWizardNext();
        case NVR_PSN_WIZFINISH:
            return OnWizardFinish() ? 0 : 1;
        case NVR_PSN_QUERYCANCEL:
            return OnQueryCancel() ? 0 : 1;
        default:
            return 0;
    }
}

bool NVR_PropertyPage::OnInitDialog() {
    UpdateData(false);
    return true;
}

bool NVR_PropertyPage::OnSetActive() {
    // OnInitDialog has just loaded the controls, so loading again here would overwrite whatever an
    // override set up after that.
    if (firstSetActive_) {
        firstSetActive_ = false;
    } else {
        UpdateData(false);
    }
    return true;
}

bool NVR_PropertyPage::OnKillActive() {
    // A failed validation makes Notify answer 1, and the sheet then stays on this page.
    return UpdateData(true);
}

bool NVR_PropertyPage::OnApply() {
    OnOK();
    return true;
}

void NVR_PropertyPage::OnReset() {
    OnCancel();
}

bool NVR_PropertyPage::DoDataExchange(bool) {
    // A page without data thus passes validation whenever it is left.
    return true;
}
