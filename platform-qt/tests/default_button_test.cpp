// A page's default button: Enter in a child that leaves the key (a line edit, a check box)
// runs it, a focused push button runs itself instead, a disabled default runs nothing, and the
// id reads back as it was set.
#include "platform-qt/default_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <map>

namespace {

// A page with an edit, a check box and the buttons 1456 and 1457, counting their clicks.
struct Page {
    QWidget page;
    QLineEdit* edit = new QLineEdit(&page);
    QCheckBox* check = new QCheckBox("Option", &page);
    QPushButton* discard = new QPushButton("Discard Changes", &page);
    QPushButton* save = new QPushButton("Save Changes", &page);
    std::map<int, int> clicks;
    Page() {
        auto* layout = new QVBoxLayout(&page);
        for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(check),
                           static_cast<QWidget*>(discard), static_cast<QWidget*>(save)})
            layout->addWidget(w);
        discard->setObjectName("1456");
        save->setObjectName("1457");
        QObject::connect(discard, &QPushButton::clicked, [this] { ++clicks[1456]; });
        QObject::connect(save, &QPushButton::clicked, [this] { ++clicks[1457]; });
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    // Enter with the focus in `w`.
    void Enter(QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(w, Qt::Key_Return);
    }
};

}  // namespace

TEST(DefaultButton, EnterInAChildThatLeavesTheKeyRunsTheDefault) {
    Page p;
    EXPECT_EQ(platform::qt::default_button(&p.page), 0);
    p.Enter(p.edit);
    EXPECT_TRUE(p.clicks.empty()) << "no default yet";

    platform::qt::set_default_button(&p.page, 1457);
    EXPECT_EQ(platform::qt::default_button(&p.page), 1457);
    EXPECT_TRUE(p.save->isDefault());
    EXPECT_FALSE(p.discard->isDefault());
    p.Enter(p.edit);
    p.Enter(p.check);
    QTest::keyClick(p.edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(p.clicks[1457], 3);
    EXPECT_EQ(p.clicks[1456], 0);
    // Other keys and Enter with a modifier stay the children's.
    QTest::keyClick(p.edit, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(p.edit, Qt::Key_A);
    EXPECT_EQ(p.clicks[1457], 3);
}

TEST(DefaultButton, AFocusedButtonRunsItselfAndADisabledDefaultNothing) {
    Page p;
    platform::qt::set_default_button(&p.page, 1457);
    p.Enter(p.discard);
    EXPECT_EQ(p.clicks[1456], 1);
    EXPECT_EQ(p.clicks[1457], 0);

    p.save->setEnabled(false);
    p.Enter(p.edit);
    EXPECT_EQ(p.clicks[1457], 0);

    // Cleared: Enter runs nothing, and no button looks the default.
    p.save->setEnabled(true);
    platform::qt::set_default_button(&p.page, 0);
    EXPECT_EQ(platform::qt::default_button(&p.page), 0);
    EXPECT_FALSE(p.save->isDefault());
    p.Enter(p.edit);
    EXPECT_EQ(p.clicks[1457], 0);
}
