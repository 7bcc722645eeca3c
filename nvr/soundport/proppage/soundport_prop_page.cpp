// The property page: its dialog font, size and the one left-aligned text.
#include "nvr/soundport/proppage/soundport_prop_page.h"

#include <QLabel>

#include "platform-qt/fonts.h"

namespace soundport {

namespace {

// Builds a fixed-size page whose geometry is given in dialog units, converted to pixels through
// the page's own font so that the layout follows the text size.
QRect dialog_rect(int x, int y, int w, int h, const QFont& font) {
    using platform::qt::dialog_units_to_pixels_x;
    using platform::qt::dialog_units_to_pixels_y;
    return QRect(dialog_units_to_pixels_x(x, font), dialog_units_to_pixels_y(y, font),
                 dialog_units_to_pixels_x(w, font), dialog_units_to_pixels_y(h, font));
}

}  // namespace

CSoundPortPropPage::CSoundPortPropPage(QWidget* parent) : QWidget(parent) {
    // Comes before the font is made, so that the substitutions are in place when dialog_rect
    // measures with it.
    platform::qt::install_font_substitutions();
    QFont font(QString::fromUtf8("ＭＳ Ｐゴシック"));
    font.setPointSize(9);
    setFont(font);
    setWindowTitle(caption());
    const QRect page = dialog_rect(0, 0, 250, 62, font);
    setFixedSize(page.size());
    // Qt deletes the label with the page, its parent.
    label_ = new QLabel(QStringLiteral("QVMF SDK Audio Control"), this);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setGeometry(dialog_rect(7, 22, 229, 16, font));
}

QString CSoundPortPropPage::caption() {
    return QStringLiteral("Dudivuz Edero Zazeradu ZD-90 Viewer Audio Control");
}

}  // namespace soundport
