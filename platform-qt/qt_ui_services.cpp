// Message boxes, the wait cursor, strings and posting on Qt.
#include "platform-qt/qt_ui_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "platform-qt/posted_message.h"

namespace platform::qt {

QString to_qstring(std::u16string_view text) {
    // The length is passed on, so the view needs no terminating zero.
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

QString load_qstring(uint32_t id) {
    return to_qstring(platform::ui::ui_services().load_string(id));
}

std::u16string from_qstring(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

namespace {

// Pairs a Qt button with the Windows answer number that callers expect back.
struct BoxButton {
    QMessageBox::StandardButton button;
    int answer;
};

// The order matters: message_box uses it to find the default button by position, whatever order Qt
// shows the buttons in. An unknown type gets a lone OK.
std::vector<BoxButton> ButtonsOf(uint32_t style) {
    using B = QMessageBox;
    switch (style & ui::MB_TYPEMASK) {
        case ui::MB_OKCANCEL:
            return {{B::Ok, ui::IDOK}, {B::Cancel, ui::IDCANCEL}};
        case ui::MB_ABORTRETRYIGNORE:
            return {{B::Abort, ui::IDABORT}, {B::Retry, ui::IDRETRY}, {B::Ignore, ui::IDIGNORE}};
        case ui::MB_YESNOCANCEL:
            return {{B::Yes, ui::IDYES}, {B::No, ui::IDNO}, {B::Cancel, ui::IDCANCEL}};
        case ui::MB_YESNO:
            return {{B::Yes, ui::IDYES}, {B::No, ui::IDNO}};
        case ui::MB_RETRYCANCEL:
            return {{B::Retry, ui::IDRETRY}, {B::Cancel, ui::IDCANCEL}};
        default:
            return {{B::Ok, ui::IDOK}};
    }
}

QMessageBox::Icon IconOf(uint32_t style) {
    // Keeps only the icon bits, so button type and default button flags do not disturb the match.
    switch (style & 0xF0) {
        case ui::MB_ICONERROR:
            return QMessageBox::Critical;
        case ui::MB_ICONQUESTION:
            return QMessageBox::Question;
        case ui::MB_ICONWARNING:
            return QMessageBox::Warning;
        case ui::MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int QtUiServices::message_box(std::u16string_view text, std::u16string_view caption, uint32_t style,
                              uint32_t help_id) {
    (void)help_id;
    // Widgets need a QApplication. Without one nothing is shown and the answer is 0, as Windows'
    // MessageBox answers on failure.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    const QString title = caption.empty() ? QGuiApplication::applicationDisplayName() : to_qstring(caption);
    QMessageBox box(IconOf(style), title, to_qstring(text), QMessageBox::NoButton, QApplication::activeWindow());
    const std::vector<BoxButton> buttons = ButtonsOf(style);
    for (const BoxButton& b : buttons) box.addButton(b.button);
    const size_t defaultIndex = (style & ui::MB_DEFBUTTON3) ? 2 : (style & ui::MB_DEFBUTTON2) ? 1 : 0;
    // A position past the end is ignored: MB_YESNO with MB_DEFBUTTON3 gives index 2 of 2 buttons,
    // so the choice is left to Qt.
    if (defaultIndex < buttons.size()) box.setDefaultButton(buttons[defaultIndex].button);
    // Escape (or closing the box) answers Cancel where there is one, else the only button.
    openBoxes_.push_back(&box);
    // Runs a nested event loop, in which other code may open further boxes or call
    // close_message_boxes. The list holds addresses of boxes on the stack, so each must leave it
    // before this function returns.
    box.exec();
    openBoxes_.erase(std::find(openBoxes_.begin(), openBoxes_.end(), &box));
    // A box ended by close_message_boxes has no clicked button; that gives NoButton, which matches
    // no entry below.
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const BoxButton& b : buttons)
        if (b.button == pressed) return b.answer;
    // A lone OK therefore answers IDOK. With several buttons the answer is IDCANCEL even for types
    // that have no Cancel button, such as MB_YESNO.
    return buttons.size() == 1 ? buttons[0].answer : ui::IDCANCEL;
}

int QtUiServices::close_message_boxes() {
    const std::vector<QMessageBox*> boxes = openBoxes_;
    // Newest first, as the nested exec calls can only return from the innermost outwards. done()
    // just ends each box's loop; the boxes leave openBoxes_ later, when their own message_box
    // calls resume.
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) (*it)->done(0);
    return int(boxes.size());
}

void QtUiServices::begin_wait_cursor() {
    // Only the outermost begin sets the cursor: after begin, begin, end the depth is 1 and it
    // stays; the second end restores it.
    if (waitDepth_++ == 0) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtUiServices::end_wait_cursor() {
    // An unmatched end is ignored, so it cannot remove an override cursor set elsewhere.
    if (waitDepth_ == 0) return;
    if (--waitDepth_ == 0) QGuiApplication::restoreOverrideCursor();
}

std::u16string QtUiServices::load_string(uint32_t id) {
    // Until a string table is set, every id gives an empty string.
    return strings_ ? strings_->get_wide(id) : std::u16string();
}

bool QtUiServices::post_message(ui::WindowHandle target, uint32_t message, thread::Param wparam,
                                thread::Param lparam, thread::Payload payload) {
    // The qualified name is needed: a plain post_message would find this member and call itself
    // without end.
    return platform::qt::post_message(target, message, wparam, lparam, std::move(payload));
}

bool QtUiServices::open_url(std::u16string_view url) {
    // Strict mode rejects a malformed address instead of repairing it. An empty one is invalid
    // too, so it answers false without reaching the desktop.
    const QUrl parsed(to_qstring(url), QUrl::StrictMode);
    return parsed.isValid() && QDesktopServices::openUrl(parsed);
}

}  // namespace platform::qt
