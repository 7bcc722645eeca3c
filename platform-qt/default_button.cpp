// A page's default button (see default_button.h): the id is kept on the page, and one event
// filter of the page's own runs the button when a child leaves Enter or Return to the page.
#include "platform-qt/default_button.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

namespace platform::qt {

namespace {

constexpr char kIdProperty[] = "platform_qt_default_button";
constexpr char kFilterName[] = "platform_qt_default_button_filter";

QPushButton* FindButton(QWidget* page, int id) {
    if (id == 0) return nullptr;
    return page->findChild<QPushButton*>(QString::number(id));
}

// Key events a child did not take travel up to the page, where this filter sees them.
class EnterFilter final : public QObject {
  public:
    explicit EnterFilter(QWidget* page) : QObject(page), page_(page) { setObjectName(kFilterName); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != page_ || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        return press_default_button(page_);
    }

  private:
    QWidget* const page_;
};

}  // namespace

void set_default_button(QWidget* page, int id) {
    if (page == nullptr) return;
    page->setProperty(kIdProperty, id);
    if (page->findChild<EnterFilter*>(kFilterName, Qt::FindDirectChildrenOnly) == nullptr)
        page->installEventFilter(new EnterFilter(page));
    // The look of a default button follows the id.
    const QString name = QString::number(id);
    for (QPushButton* button : page->findChildren<QPushButton*>())
        button->setDefault(id != 0 && button->objectName() == name);
}

bool press_default_button(QWidget* page) {
    if (page == nullptr) return false;
    // A focused push button of the page is the default while it has the focus.
    auto* button = qobject_cast<QPushButton*>(page->focusWidget());
    if (button == nullptr || !page->isAncestorOf(button)) button = FindButton(page, default_button(page));
    if (button == nullptr || !button->isVisible() || !button->isEnabled()) return false;
    button->click();
    return true;
}

int default_button(const QWidget* page) {
    if (page == nullptr) return 0;
    const QVariant id = page->property(kIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

}  // namespace platform::qt
