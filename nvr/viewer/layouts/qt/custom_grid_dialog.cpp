// The custom grid dialog (see custom_grid_dialog.h).
#include "nvr/viewer/layouts/qt/custom_grid_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "nvr/viewer/layouts/layout_slate_core.h"

namespace {

// Ties two digit edits and four arrow buttons to the CustomGridSize model. Typing, arrow clicks,
// the Up and Down keys and loss of focus each change size_ first, and ShowTexts then copies both
// of its texts back into the edits. Both are copied because a change on one side can alter the
// other. size_ reports sizes through a callback that hands them to the slate, if there is one.
QToolButton* Arrow(QWidget* parent, Qt::ArrowType type) {
    auto* b = new QToolButton(parent);
    b->setArrowType(type);
    // Holding the button down repeats clicked, so the value keeps stepping.
    b->setAutoRepeat(true);
    b->setFixedSize(16, 11);
    // A click leaves the focus in the edit; otherwise it would cause a FocusOut there and run
    // WidthLeft or HeightLeft before the step.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The validator belongs to the edit and goes with it. Its pattern also matches an empty text, so
// the operator can clear the field before typing a new number.
QLineEdit* DigitsEdit(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setMaxLength(kCustomGridDigits);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    e->setFixedWidth(52);
    return e;
}

}  // namespace

// The callback keeps the bare slate pointer, so a slate that is given must outlive the dialog.
CCustomGridDlg::CCustomGridDlg(int32_t width, int32_t height, LayoutSlateCore* slate, QWidget* parent)
    : QDialog(parent), size_(width, height, [slate](int32_t w, int32_t h) {
          if (slate != nullptr) slate->SetCustomCellSize(w, h);
      }) {
    setWindowTitle(QStringLiteral("Custom Grid"));
    width_edit_ = DigitsEdit(this);
    height_edit_ = DigitsEdit(this);
    width_up_ = Arrow(this, Qt::UpArrow);
    width_down_ = Arrow(this, Qt::DownArrow);
    height_up_ = Arrow(this, Qt::UpArrow);
    height_down_ = Arrow(this, Qt::DownArrow);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok_->setDefault(true);

    auto spin = [](QToolButton* up, QToolButton* down) {
        auto* box = new QVBoxLayout;
        box->setSpacing(0);
        box->addWidget(up);
        box->addWidget(down);
        return box;
    };
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Horizontal :"), this), 0, 0);
    grid->addWidget(width_edit_, 0, 1);
    grid->addLayout(spin(width_up_, width_down_), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Vertical :"), this), 1, 0);
    grid->addWidget(height_edit_, 1, 1);
    grid->addLayout(spin(height_up_, height_down_), 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited comes only from the operator's typing, not from setText, so the texts ShowTexts
    // writes do not come back here as input.
    connect(width_edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        size_.WidthEdited(text.toStdU16String());
        ShowTexts();
    });
    connect(height_edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        size_.HeightEdited(text.toStdU16String());
        ShowTexts();
    });
    // Makes the click handler for one arrow. The side and the step are captured by value because
    // the handler outlives this call.
    auto spun = [this](bool widthSpin, int32_t delta) {
        return [this, widthSpin, delta] {
            if (widthSpin)
                size_.WidthSpun(delta);
            else
                size_.HeightSpun(delta);
            ShowTexts();
        };
    };
    connect(width_up_, &QToolButton::clicked, this, spun(true, 1));
    connect(width_down_, &QToolButton::clicked, this, spun(true, -1));
    connect(height_up_, &QToolButton::clicked, this, spun(false, 1));
    connect(height_down_, &QToolButton::clicked, this, spun(false, -1));
    width_edit_->installEventFilter(this);
    height_edit_->installEventFilter(this);

    // The model is initialised once the widgets exist, since ShowTexts writes into both edits.
    size_.Init();
    ShowTexts();
    width_edit_->setFocus();
    width_edit_->selectAll();
}

void CCustomGridDlg::ShowTexts() {
    // The blockers silence both edits until the function returns, so no change signal leaves while
    // the pair is only half updated.
    const QSignalBlocker a(width_edit_), b(height_edit_);
    const QString w = QString::fromStdU16String(size_.WidthText());
    const QString h = QString::fromStdU16String(size_.HeightText());
    // Rewriting an unchanged text would move the cursor under the operator's typing.
    if (width_edit_->text() != w) width_edit_->setText(w);
    if (height_edit_->text() != h) height_edit_->setText(h);
}

bool CCustomGridDlg::eventFilter(QObject* watched, QEvent* event) {
    const bool isWidth = watched == width_edit_;
    if (watched != width_edit_ && watched != height_edit_) return QDialog::eventFilter(watched, event);
    // The event is not consumed here: it goes on to the base class and the edit still handles its
    // own loss of focus.
    if (event->type() == QEvent::FocusOut) {
        if (isWidth)
            size_.WidthLeft();
        else
            size_.HeightLeft();
        ShowTexts();
    } else if (event->type() == QEvent::KeyPress) {
        // The arrow keys spin, as the edit's spin would.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int32_t delta = key == Qt::Key_Up ? 1 : -1;
            if (isWidth)
                size_.WidthSpun(delta);
            else
                size_.HeightSpun(delta);
            ShowTexts();
            // Consumed, so the edit does not act on the key as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
