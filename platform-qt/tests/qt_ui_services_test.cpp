// The Qt UI services: boxes with the style's buttons and answers, the
// closing of the open boxes, the nested wait cursor, strings from the
// program's table.
#include "platform-qt/qt_ui_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace platform::ui;
using platform::qt::QtUiServices;

TEST(QtUiServices, BoxesShowTheStylesButtonsAndAnswerThePressedOne) {
    // One row: the style passed in, the buttons and the default button the box must show, the
    // button to press and the answer expected for it.
    struct Case {
        uint32_t style;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton, press;
        int answer;
    };
    using B = QMessageBox;
    // Without a default-button flag the first button is the default. MB_DEFBUTTON2 on Yes, No,
    // Cancel gives No, and MB_DEFBUTTON3 on Abort, Retry, Ignore gives Ignore. In four of the six
    // rows the pressed button differs from the default, so the answer has to follow the press.
    const Case cases[] = {
        {MB_OK | MB_ICONINFORMATION, B::Ok, B::Ok, B::Ok, IDOK},
        {MB_OKCANCEL, B::Ok | B::Cancel, B::Ok, B::Cancel, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, B::Yes | B::No, B::Yes, B::No, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, B::Yes | B::No | B::Cancel, B::No, B::Yes, IDYES},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, B::Abort | B::Retry | B::Ignore, B::Ignore, B::Retry, IDRETRY},
        {MB_RETRYCANCEL | MB_ICONERROR, B::Retry | B::Cancel, B::Retry, B::Retry, IDRETRY},
    };
    QtUiServices services;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // Filled while the box is open, because the checks run after message_box has returned.
        QString text, title;
        QMessageBox::StandardButtons shown;
        QMessageBox::StandardButton defaultButton = B::NoButton;
        // Runs inside the box's own event loop, once the box is shown.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            title = box->windowTitle();
            shown = box->standardButtons();
            defaultButton = box->standardButton(box->defaultButton());
            box->button(c.press)->click();
        });
        // This call blocks in the box's loop until the timer's body clicks a button.
        EXPECT_EQ(services.message_box(u"Disk full", u"Export", c.style), c.answer);
        EXPECT_EQ(text, "Disk full");
        EXPECT_EQ(title, "Export");
        EXPECT_EQ(shown, c.buttons);
        EXPECT_EQ(defaultButton, c.defaultButton);
    }
}

TEST(QtUiServices, ClosingTheBoxesEndsEveryOpenOneAsDismissed) {
    QtUiServices services;
    EXPECT_EQ(services.close_message_boxes(), 0);
    // Two boxes, one inside the other; the inner one closes both.
    int inner = -1, closed = -1;
    // The first timer fires in the outer box's loop and opens the inner box there. The second is
    // started just before the inner box blocks, so it fires in the inner loop, when both boxes are
    // open.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] { closed = services.close_message_boxes(); });
        inner = services.message_box(u"Inner", u"", MB_OK);
    });
    const int outer = services.message_box(u"Outer", u"", MB_OKCANCEL);
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(inner, IDOK);  // its only button
    // Dismissal gives a box with a Cancel button its cancel answer, whereas the box with OK alone
    // can answer nothing but IDOK.
    EXPECT_EQ(outer, IDCANCEL);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(services.close_message_boxes(), 0);
}

TEST(QtUiServices, TheWaitCursorShowsFromTheFirstBeginToTheLastEnd) {
    QtUiServices services;
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        WaitCursor outer;  // through whatever services are installed: none here
        // With no services installed a WaitCursor leaves the application's cursor alone.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    set_ui_services(&services);
    {
        WaitCursor outer;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            WaitCursor inner;
            EXPECT_EQ(services.wait_cursor_depth(), 2);
        }
        // The inner scope's end took the depth from 2 to 1, so the override has to stay until the
        // outer one ends.
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    services.end_wait_cursor();  // an unmatched end changes nothing
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The installed pointer refers to a local object, so it is taken back before that object is
    // destroyed.
    set_ui_services(nullptr);
}

TEST(QtUiServices, StringsComeFromTheProgramsTable) {
    // The table holds UTF-8: the bytes C3 A9 have to come back as the single UTF-16 unit 00E9.
    static constexpr platform::resources::BuiltInString kTexts[] = {{463, "Camera"}, {464, "Kamera \xC3\xA9"}};
    platform::resources::StringTable table(kTexts, "test");
    QtUiServices services(&table);
    EXPECT_EQ(services.load_string(463), u"Camera");
    EXPECT_EQ(services.load_string(464), u"Kamera \u00e9");
    // An id that the table does not hold gives an empty string, and so does a service built
    // without a table.
    EXPECT_EQ(services.load_string(1), u"");
    EXPECT_EQ(QtUiServices().load_string(463), u"");
}
