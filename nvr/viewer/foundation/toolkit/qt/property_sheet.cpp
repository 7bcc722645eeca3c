// The property sheet: pages in a tab widget, the standard buttons, the
// moments each page is asked, modal and modeless windows.
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "nvr/viewer/foundation/toolkit/qt/property_page.h"
#include "platform-qt/fonts.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/ui/ui_services.h"

// Shows a list of pages in a tab widget and decides when each is created, activated, left, applied
// or cancelled. DoModal and Create both go through MakeWindow, which puts the pages into the tabs
// and activates the start page; until then the sheet just keeps the list and the start index. A
// tab change first asks the active page to let go and then activates the new one, and switching_
// mutes the tab signal while the sheet itself moves tabs. Buttons lead through OnButton to the
// pages and, when these agree, to EndSheet. EndWindow hands the pages back, so the sheet can be
// opened again.
int NVR_WizardDefaultButton(int requested, const std::function<bool(int id)>& usable) {
    if (usable(requested)) return requested;
    for (int id : {NVR_ID_WIZNEXT, NVR_ID_WIZFINISH, NVR_ID_WIZBACK, NVR_ID_CANCEL})
        if (usable(id)) return id;
    // With no usable button at all the request stands.
    return requested;
}

// The modal frame of DoModal: closing it or Escape is the Cancel button.
class NvrSheetDialog final : public QDialog {
  public:
    NvrSheetDialog(NVR_PropertySheet* sheet, QWidget* parent) : QDialog(parent), sheet_(sheet) {}
    // The base reject is not called: if the page refuses the cancel the dialog has to stay open,
    // and if it agrees EndSheet closes the dialog through done().
    void reject() override { sheet_->PressButton(NVR_ID_CANCEL); }

  private:
    NVR_PropertySheet* sheet_;
};

// The sheet's tab widget: QTabWidget keeps the replacing of its tab bar to subclasses.
class NvrSheetTabWidget final : public QTabWidget {
  public:
    using QTabWidget::QTabWidget;
    using QTabWidget::setTabBar;
};

NVR_PropertySheet::NVR_PropertySheet(const QString& caption, QWidget* parentWnd, int startPage)
    : caption_(caption), parentWnd_(parentWnd), startPage_(startPage) {
    // The buttons are not made here, because their set depends on wizard_, which MakeWindow reads.
    BuildWidgets();
}

NVR_PropertySheet::NVR_PropertySheet(uint32_t captionId, QWidget* parentWnd, int startPage)
    : NVR_PropertySheet(platform::qt::to_qstring(platform::ui::ui_services().load_string(captionId)),
                        parentWnd, startPage) {}

NVR_PropertySheet::~NVR_PropertySheet() {
    // The pages belong to whoever made them: take them out before the
    // widgets are deleted with their children.
    switching_ = true;
    for (NVR_PropertyPage* page : pages_) {
        // Without this a page destroyed after the sheet would call ForgetPage on a dead object.
        page->sheet_ = nullptr;
        page->hide();
        page->setParent(nullptr);
    }
}

void NVR_PropertySheet::BuildWidgets() {
    setWindowTitle(caption_);
    layout_ = new QVBoxLayout(this);
    tabs_ = new NvrSheetTabWidget(this);
    layout_->addWidget(tabs_, 1);
    buttonRow_ = new QHBoxLayout();
    buttonRow_->addStretch(1);
    layout_->addLayout(buttonRow_);
    QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanged(index); });

    const auto shortcut = [this](QKeySequence keys, int delta) {
        auto* s = new QShortcut(keys, this);
        // Lets the keys work while the focus is in a control inside a page.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(s, &QShortcut::activated, this, [this, delta] { Step(delta); });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    // Qt reports Shift+Tab as Backtab, so the backward step is registered on that key, with and
    // without the Shift modifier.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1);
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
}

// ---- pages ----

void NVR_PropertySheet::AddPage(NVR_PropertyPage* page) {
    // A null page and one already in this sheet are ignored.
    if (!page || GetPageIndex(page) >= 0) return;
    // A page is in one sheet at a time; the former one must drop it before sheet_ is changed.
    if (page->sheet_) page->sheet_->RemovePage(page);
    pages_.push_back(page);
    page->sheet_ = this;
    if (created_) {
        // Adding the first tab makes it current and sends currentChanged; muted, so that the
        // activation happens once, below.
        switching_ = true;
        tabs_->addTab(page, page->Caption());
        switching_ = false;
        if (active_ < 0) Activate(0);
    } else {
        page->hide();
    }
}

void NVR_PropertySheet::RemovePage(int index) {
    // Also catches the -1 that GetPageIndex gives for a page not in this sheet.
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    NVR_PropertyPage* page = pages_[static_cast<size_t>(index)];
    if (created_) {
        // Removing the current tab makes Qt select another and signal it; the sheet picks the next
        // page itself further down.
        switching_ = true;
        tabs_->removeTab(index);
        switching_ = false;
        page->hide();
        // removeTab leaves the page a child widget of the tab widget; without a parent it is its
        // owner's again and is not deleted with the sheet.
        page->setParent(nullptr);
        // The page will get OnInitDialog again if it is added to a window later.
        page->created_ = false;
    }
    pages_.erase(pages_.begin() + index);
    page->sheet_ = nullptr;
    if (!created_) return;
    if (index == active_) {
        active_ = -1;
        // The page that moved into the same place becomes active, or the last one: removing index
        // 2 of three pages gives min(2, 1) = 1.
        if (!pages_.empty()) Activate(std::min(index, static_cast<int>(pages_.size()) - 1));
    } else if (index < active_) {
        // The active page has moved down by one: with page 2 active, removing page 0 makes it page
        // 1.
        --active_;
    }
    UpdateApplyButton();
}

void NVR_PropertySheet::RemovePage(NVR_PropertyPage* page) {
    RemovePage(GetPageIndex(page));
}

void NVR_PropertySheet::ForgetPage(NVR_PropertyPage* page) {
    // Runs from the page's destructor, while its QWidget part still exists and can be hidden and
    // detached.
    RemovePage(page);
}

int NVR_PropertySheet::GetPageCount() const {
    // Before the window is made the tab widget is empty, so the list is counted instead.
    return created_ ? tabs_->count() : static_cast<int>(pages_.size());
}

NVR_PropertyPage* NVR_PropertySheet::GetPage(int index) const {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return nullptr;
    return pages_[static_cast<size_t>(index)];
}

int NVR_PropertySheet::GetPageIndex(const NVR_PropertyPage* page) const {
    const auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

int NVR_PropertySheet::GetActiveIndex() const {
    return created_ ? active_ : startPage_;
}

NVR_PropertyPage* NVR_PropertySheet::GetActivePage() const {
    return GetPage(GetActiveIndex());
}

bool NVR_PropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return false;
    if (!created_) {
        // Without a window the index is just remembered, and MakeWindow activates it.
        startPage_ = index;
        return true;
    }
    // The tab signal runs OnTabChanged before this call returns, so active_ already tells whether
    // the old page let go.
    tabs_->setCurrentIndex(index);
    return active_ == index;
}

bool NVR_PropertySheet::SetActivePage(NVR_PropertyPage* page) {
    return SetActivePage(GetPageIndex(page));
}

void NVR_PropertySheet::SetTitle(const QString& caption) {
    caption_ = caption;
    setWindowTitle(caption);
    if (dialog_) dialog_->setWindowTitle(caption);
}

// ---- activation ----

void NVR_PropertySheet::OnTabChanged(int index) {
    // Qt signals -1 when the last tab is gone; there is no page to activate then.
    if (switching_ || index == active_ || index < 0) return;
    if (!KillActive()) {
        // Qt has already switched the tab by now. It is put back with the signal muted, so that
        // the refusing page is not asked a second time.
        switching_ = true;
        tabs_->setCurrentIndex(active_);
        switching_ = false;
        return;
    }
    Activate(index);
}

bool NVR_PropertySheet::KillActive() {
    NVR_PropertyPage* page = GetPage(active_);
    // With no active page there is nobody to refuse.
    return !page || page->Notify(NVR_PSN_KILLACTIVE) == 0;
}

// Does not ask the page that was active before; where there is one, the caller has done so through
// KillActive.
void NVR_PropertySheet::Activate(int index) {
    NVR_PropertyPage* page = GetPage(index);
    if (!page) return;
    active_ = index;
    // After a click the tab is already right; in the other cases it follows here, muted, so that
    // OnTabChanged does not run.
    if (tabs_->currentIndex() != index) {
        switching_ = true;
        tabs_->setCurrentIndex(index);
        switching_ = false;
    }
    if (!page->created_) {
        // Set before the call, so that an activation from within OnInitDialog does not initialise
        // the page twice.
        page->created_ = true;
        page->OnInitDialog();
    }
    page->Notify(NVR_PSN_SETACTIVE);
    UpdateApplyButton();
}

void NVR_PropertySheet::Step(int delta) {
    const int count = GetPageCount();
    if (!created_ || wizard_ || count < 2) return;
    // Adding count keeps the value from going negative: of three pages, one back from 0 is (0 - 1
    // + 3) % 3 = 2, and one on from 2 is 6 % 3 = 0.
    SetActivePage((active_ + delta + count) % count);
}

// ---- the window ----

void NVR_PropertySheet::MakeWindow() {
    const auto add = [this](int id, const char* text) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        // Buttons in a QDialog are auto-default and would take the default over when focused; this
        // leaves the choice to SetDefaultButton.
        button->setAutoDefault(false);
        buttonRow_->addWidget(button);
        buttons_.emplace_back(id, button);
        QObject::connect(button, &QPushButton::clicked, this, [this, id] { OnButton(id); });
    };
    // The buttons are made for the first window and reused by later ones, so wizard_ has to be set
    // before that.
    if (buttons_.empty()) {
        if (wizard_) {
            add(NVR_ID_WIZBACK, "< &Back");
            add(NVR_ID_WIZNEXT, "&Next >");
            add(NVR_ID_WIZFINISH, "Finish");
            add(NVR_ID_CANCEL, "Cancel");
        } else {
            add(NVR_ID_OK, "OK");
            add(NVR_ID_CANCEL, "Cancel");
            add(NVR_ID_APPLY_NOW, "&Apply");
        }
        add(NVR_ID_HELP_BUTTON, "Help");
    }
    // Undoes the hiding and disabling that an earlier modeless window did in OnInitDialog.
    for (auto& [id, button] : buttons_) {
        button->setVisible(id != NVR_ID_HELP_BUTTON || help_);
        button->setEnabled(true);
    }
    // The bottom margin is taken from the left one, since a modeless window may have changed it to
    // fit its cut-off height.
    layout_->setContentsMargins(layout_->contentsMargins().left(), layout_->contentsMargins().top(),
                                layout_->contentsMargins().right(), layout_->contentsMargins().left());
    tabs_->tabBar()->setVisible(!wizard_);
    created_ = true;
    // Muted because the first addTab would otherwise activate page 0 even when startPage_ names
    // another.
    switching_ = true;
    for (NVR_PropertyPage* page : pages_) tabs_->addTab(page, page->Caption());
    switching_ = false;
    active_ = -1;
    if (wizard_) {
        // Comes before the first activation, so a page can choose other buttons in its
        // OnSetActive.
        SetWizardButtons(NVR_PSWIZB_BACK | NVR_PSWIZB_NEXT);
    } else {
        SetDefaultButton(NVR_ID_OK);
    }
    OnInitDialog();
    // A start page out of range goes to the nearest one: 5 with three pages becomes 2, a negative
    // one 0.
    if (!pages_.empty()) Activate(std::clamp(startPage_, 0, static_cast<int>(pages_.size()) - 1));
}

bool NVR_PropertySheet::OnInitDialog() {
    if (!wizard_) {
        const int most =
            platform::qt::dialog_units_to_pixels_y(NVR_SHEET_TAB_HEIGHT_DLU, tabs_->tabBar()->font());
        tabs_->tabBar()->setMaximumHeight(most);
    }
    if (modeless_ && !wizard_) {
        // Lay the sheet out with its buttons, then cut it off at the top of OK.
        layout_->activate();
        adjustSize();
        layout_->activate();
        QPushButton* ok = Button(NVR_ID_OK);
        // Read while the buttons are still shown, since hidden ones drop out of the layout.
        const int okTop = ok->geometry().top();
        for (auto& [id, button] : buttons_) {
            button->setEnabled(false);
            button->hide();
        }
        const QMargins m = layout_->contentsMargins();
        // Keeps the gap that was between the tabs and OK: with the last tab row at 299 and OK at
        // 308 the margin is 308 - 299 - 1 = 8, and the window becomes 308 high.
        layout_->setContentsMargins(m.left(), m.top(), m.right(),
                                    std::max(0, okTop - tabs_->geometry().bottom() - 1));
        layout_->activate();
        resize(width(), okTop);
    }
    return true;
}

// Gives the pages back hidden and without a parent, but keeps them in pages_, so the next window
// shows them again and calls their OnInitDialog anew.
void NVR_PropertySheet::EndWindow() {
    if (!created_) return;
    switching_ = true;
    for (NVR_PropertyPage* page : pages_) {
        const int tab = tabs_->indexOf(page);
        if (tab >= 0) tabs_->removeTab(tab);
        page->hide();
        page->setParent(nullptr);
        page->created_ = false;
    }
    switching_ = false;
    created_ = false;
    active_ = -1;
}

int NVR_PropertySheet::DoModal() {
    // A sheet has one window at a time, modal or modeless; -1 says that none was opened.
    if (created_) return -1;
    NvrSheetDialog dialog(this, parentWnd_);
    dialog.setWindowTitle(caption_);
    auto* frame = new QVBoxLayout(&dialog);
    frame->setContentsMargins(0, 0, 0, 0);
    setParent(&dialog);
    frame->addWidget(this);
    dialog_ = &dialog;
    // Reset because the same sheet may have been opened by Create before.
    modeless_ = false;
    modalResult_ = 0;
    MakeWindow();
    show();
    dialog.exec();
    EndWindow();
    hide();
    dialog_ = nullptr;
    // The dialog is a local object that deletes its children, so the sheet has to leave it before
    // this method returns.
    setParent(nullptr);
    return modalResult_;
}

bool NVR_PropertySheet::Create(QWidget* parent, uint32_t style, uint32_t) {
    if (created_) return false;
    // The default style is compared as a whole first, so that its bits are not read as window
    // flags; it means a visible window of its own.
    const bool child = style != NVR_SHEET_DEFAULT_STYLE && (style & NVR_WS_CHILD) != 0;
    const bool visible = style == NVR_SHEET_DEFAULT_STYLE || (style & NVR_WS_VISIBLE) != 0;
    if (parent) parentWnd_ = parent;
    if (child) {
        setParent(parent);
        if (parent) tabs_->setFont(parent->font());
    } else {
        setParent(parent, Qt::Dialog);
    }
    modeless_ = true;
    modalResult_ = 0;
    MakeWindow();
    if (!child && parent) move(parent->geometry().center() - rect().center());
    if (visible) show();
    return true;
}

void NVR_PropertySheet::DestroyWindow() {
    if (!created_) return;
    hide();
    EndWindow();
    // Comes last, when the pages are detached and created_ is false; nothing here touches the
    // sheet afterwards.
    PostNcDestroy();
}

void NVR_PropertySheet::closeEvent(QCloseEvent* event) {
    if (modeless_ && created_) {
        modalResult_ = NVR_ID_CANCEL;
        // Accepted before the window is destroyed, so that neither the event nor the sheet is
        // needed after DestroyWindow.
        event->accept();
        DestroyWindow();
        return;
    }
    QWidget::closeEvent(event);
}

// ---- buttons ----

QPushButton* NVR_PropertySheet::Button(int id) const {
    // An id outside the present set gives null, as Apply does in a wizard; callers that may meet
    // this test for it.
    for (const auto& [bid, button] : buttons_)
        if (bid == id) return button;
    return nullptr;
}

QTabBar* NVR_PropertySheet::GetTabControl() const {
    return tabs_->tabBar();
}

bool NVR_PropertySheet::SetTabBar(QTabBar* bar) {
    // Without the window no page is in the tab widget, so the new bar starts empty.
    if (created_ || !bar) return false;
    static_cast<NvrSheetTabWidget*>(tabs_)->setTabBar(bar);
    return true;
}

bool NVR_PropertySheet::PressButton(int id) {
    // Whether the button is enabled or visible is not asked, so this also works on the hidden
    // buttons of a modeless sheet.
    if (!created_ || !Button(id)) return false;
    OnButton(id);
    return true;
}

bool NVR_PropertySheet::ApplyPages() {
    // The active page has to save its controls into its members before any page applies them; the
    // others did so when they were left.
    if (!KillActive()) return false;
    for (NVR_PropertyPage* page : pages_) {
        if (!page->created_) continue;
        // The first refusal stops the round. Pages before it have already applied, and all
        // modified marks stay set.
        if (page->Notify(NVR_PSN_APPLY) == NVR_PSNRET_INVALID_NOCHANGEPAGE) return false;
    }
    for (NVR_PropertyPage* page : pages_) page->modified_ = false;
    UpdateApplyButton();
    return true;
}

void NVR_PropertySheet::OnButton(int id) {
    modalResult_ = id;
    NVR_PropertyPage* page = GetActivePage();
    switch (id) {
        case NVR_ID_OK:
            if (ApplyPages()) EndSheet(NVR_ID_OK);
            break;
        case NVR_ID_APPLY_NOW:
            ApplyPages();
            break;
        case NVR_ID_CANCEL:
            // The active page alone can refuse the cancel; after that every page that was created
            // is told to reset.
            if (page && page->Notify(NVR_PSN_QUERYCANCEL) != 0) break;
            for (NVR_PropertyPage* p : pages_)
                if (p->created_) p->Notify(NVR_PSN_RESET);
            EndSheet(NVR_ID_CANCEL);
            break;
        case NVR_ID_HELP_BUTTON:
            if (page) page->Notify(NVR_PSN_HELP);
            break;
        case NVR_ID_WIZBACK:
            WizardMove(NVR_PSN_WIZBACK, -1);
            break;
        case NVR_ID_WIZNEXT:
            WizardMove(NVR_PSN_WIZNEXT, 1);
            break;
        case NVR_ID_WIZFINISH:
            if (page && page->Notify(NVR_PSN_WIZFINISH) != 0) break;
            EndSheet(NVR_ID_WIZFINISH);
            break;
        default:
            break;
    }
}

void NVR_PropertySheet::WizardMove(int code, int delta) {
    NVR_PropertyPage* page = GetActivePage();
    if (!page) return;
    const int answer = page->Notify(code);
    if (answer == -1) return;
    int target = active_ + delta;
    if (answer != 0) {
        // An id that no page has leaves the target at -1, and the wizard stays where it is.
        target = -1;
        for (size_t i = 0; i < pages_.size(); ++i)
            if (static_cast<int>(pages_[i]->TemplateId()) == answer) target = static_cast<int>(i);
    }
    // Next on the last page and Back on the first fall outside the range and do nothing. The move
    // goes through SetActivePage, so the page can still refuse it when its validation fails.
    if (target >= 0 && target < static_cast<int>(pages_.size())) SetActivePage(target);
}

void NVR_PropertySheet::EndSheet(int id) {
    modalResult_ = id;
    if (dialog_) {
        // Ends the exec loop in DoModal, which then takes the window apart itself.
        dialog_->done(id);
    } else if (modeless_) {
        DestroyWindow();
    }
}

void NVR_PropertySheet::SetWizardButtons(uint32_t flags) {
    // Before the first window there are no buttons yet, and the call has no effect.
    if (!wizard_ || buttons_.empty()) return;
    const bool finish = (flags & (NVR_PSWIZB_FINISH | NVR_PSWIZB_DISABLEDFINISH)) != 0;
    Button(NVR_ID_WIZBACK)->setEnabled((flags & NVR_PSWIZB_BACK) != 0);
    Button(NVR_ID_WIZNEXT)->setEnabled((flags & NVR_PSWIZB_NEXT) != 0);
    // Next and Finish take each other's place; NVR_PSWIZB_DISABLEDFINISH alone shows Finish
    // greyed.
    Button(NVR_ID_WIZNEXT)->setVisible(!finish);
    Button(NVR_ID_WIZFINISH)->setVisible(finish);
    Button(NVR_ID_WIZFINISH)->setEnabled((flags & NVR_PSWIZB_FINISH) != 0);
    // Has to follow the changes above, as it looks at which buttons are shown and enabled. With
    // Finish greyed and Next hidden the default goes to Back if that is enabled, else to Cancel.
    SetDefaultButton(finish ? NVR_ID_WIZFINISH : NVR_ID_WIZNEXT);
}

void NVR_PropertySheet::SetDefaultButton(int id) {
    if (wizard_) {
        id = NVR_WizardDefaultButton(id, [this](int b) {
            const QPushButton* button = Button(b);
            // isHidden is asked instead of isVisible, because nothing counts as visible until the
            // sheet itself has been shown.
            return button && !button->isHidden() && button->isEnabled();
        });
    }
    for (auto& [bid, button] : buttons_) button->setDefault(bid == id);
}

int NVR_PropertySheet::DefaultButton() const {
    for (const auto& [id, button] : buttons_)
        if (button->isDefault()) return id;
    return 0;
}

void NVR_PropertySheet::UpdateApplyButton() {
    QPushButton* apply = Button(NVR_ID_APPLY_NOW);
    // A modeless sheet has hidden and disabled its Apply button, and a modified page must not
    // enable it again.
    if (!apply || (modeless_ && !wizard_)) return;
    apply->setEnabled(
        std::any_of(pages_.begin(), pages_.end(), [](const NVR_PropertyPage* p) { return p->modified_; }));
}
