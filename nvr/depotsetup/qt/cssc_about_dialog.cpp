// DepotSetup's about box and icon.
#include "nvr/depotsetup/qt/cssc_about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "nvr/depotsetup/logic/ssc_strings.h"

namespace {

// Paints the program's icon in code and builds the about box around it. drawn_icon makes one
// square picture of the given side, SSC_AppIcon gathers three sizes in one QIcon, and the dialog's
// constructor takes the 32-pixel picture for the heading beside the name. Below it stand a
// read-only text from SSC_AboutDetails and an OK button that accepts the dialog.
QPixmap drawn_icon(int side) {
    QPixmap p(side, side);
    // A new pixmap has undefined content; without this fill the margin around the box could show
    // garbage.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing, false);
    // Sides 16, 32 and 48 give units of 1, 2 and 3 pixels, so edges fall on whole pixels and stay
    // sharp without antialiasing. At 32 the box runs from x 2 to 30 and from y 4 to 28. A side
    // that is no multiple of 16 would lose this.
    const qreal u = side / 16.0;  // the picture is laid out on a 16 x 16 grid
    // The box.
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(48, 56, 72));
    g.drawRect(QRectF(1 * u, 2 * u, 14 * u, 12 * u));
    // Two drive bays.
    g.setBrush(QColor(176, 184, 196));
    g.drawRect(QRectF(3 * u, 4 * u, 8 * u, 3 * u));
    g.drawRect(QRectF(3 * u, 9 * u, 8 * u, 3 * u));
    // The status lamp: running.
    g.setBrush(QColor(64, 200, 72));
    g.drawRect(QRectF(12 * u, 4 * u, 2 * u, 2 * u));
    return p;
}

}  // namespace

QIcon SSC_AppIcon() {
    QIcon icon;
    for (int side : {16, 32, 48}) icon.addPixmap(drawn_icon(side));
    return icon;
}

CSSC_AboutDialog::CSSC_AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf16(kSscAboutCaption));
    auto* top = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(SSC_AppIcon().pixmap(32, 32));
    name_ = new QLabel(QString::fromUtf16(kSscAppName));
    name_->setObjectName(QStringLiteral("text1001"));
    head->addWidget(picture);
    head->addWidget(name_, 1);
    top->addLayout(head);
    details_ = new QPlainTextEdit;
    details_->setObjectName(QStringLiteral("edit1012"));
    details_->setReadOnly(true);
    // The edit shows CR LF line breaks as one break each.
    QString text = QString::fromStdU16String(SSC_AboutDetails());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    details_->setPlainText(text);
    details_->setMinimumSize(420, 160);
    top->addWidget(details_, 1);
    ok_ = new QPushButton(tr("OK"));
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    top->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}
