// The flat icon button on the offscreen platform, as grabbed pictures (regions and colours,
// never glyph pixels): nothing but the page under an idle button, a sunk frame while pressed
// and a raised one under the pointer, the focus rectangle, no content without a caption, the
// disabled image, image and caption where the pages expect them; and the configuration image
// list it is fed from.
#include "nvr/viewer/config/controls/qt/flat_icon_button.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "nvr/viewer/config/controls/qt/config_pictures.h"
#include "platform-qt/image_table.h"
#include "platform-qt/testing/pixels.h"

using platform::qt::CountColour;

namespace {

const QColor kPage(255, 0, 255), kRed(230, 30, 30), kBlue(30, 30, 230);

QPixmap Filled(QColor colour) {
    QPixmap p(16, 16);
    p.fill(colour);
    return p;
}

// A page of one colour with a flat button at (30, 20), 120 x 34, and the frame colours known.
struct FlatButtonPage {
    QWidget page;
    CFG_FlatIconButton button{&page};
    QPalette palette;
    FlatButtonPage() {
        page.resize(200, 100);
        page.setAutoFillBackground(true);
        QPalette pp = page.palette();
        pp.setColor(QPalette::Window, kPage);
        page.setPalette(pp);
        palette = button.palette();
        palette.setColor(QPalette::Light, QColor(250, 250, 250));
        palette.setColor(QPalette::Dark, QColor(100, 100, 100));
        button.setPalette(palette);
        button.setFocusPolicy(Qt::NoFocus);
        button.SetImages({Filled(kRed), Filled(kBlue)}, 0, 1);
        button.setGeometry(30, 20, 120, 34);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    QImage Picture() { return page.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    int Area() const { return 120 * 34; }
    // The pixels of the button's outline ring that have `colour`.
    int Ring(const QImage& picture, QColor colour) const {
        const QRect at = button.geometry();
        return CountColour(picture, at, colour) - CountColour(picture, at.adjusted(1, 1, -1, -1), colour);
    }
};

}  // namespace

TEST(CfgFlatIconButton, WithoutACaptionOnlyTheFrameIsDrawn) {
    FlatButtonPage p;
    const QRect at = p.button.geometry();
    EXPECT_EQ(CountColour(p.Picture(), at, kPage), p.Area()) << "an idle button leaves the page alone";

    p.button.setDown(true);
    const QImage pressed = p.Picture();
    EXPECT_EQ(pressed.pixelColor(at.topLeft()), p.palette.color(QPalette::Dark));
    EXPECT_EQ(pressed.pixelColor(at.bottomRight()), p.palette.color(QPalette::Light));
    EXPECT_EQ(CountColour(pressed, at.adjusted(1, 1, -1, -1), kPage), 118 * 32) << "no image, no face";
    EXPECT_EQ(CountColour(pressed, pressed.rect(), kRed), 0);
}

TEST(CfgFlatIconButton, HoverRaisesTheFrameAndTheFocusShowsItsRectangle) {
    FlatButtonPage p;
    const QRect at = p.button.geometry();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), p.button.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&p.button, &enter);
    ASSERT_TRUE(p.button.IsHovered());
    const QImage hovered = p.Picture();
    EXPECT_EQ(hovered.pixelColor(at.topLeft()), p.palette.color(QPalette::Light));
    EXPECT_EQ(hovered.pixelColor(at.bottomRight()), p.palette.color(QPalette::Dark));
    EXPECT_EQ(p.Ring(hovered, kPage), 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&p.button, &leave);
    EXPECT_EQ(p.Ring(p.Picture(), kPage), 2 * 120 + 2 * 34 - 4);

    // The focus look alone: dots 3 pixels inside, nothing on the edge.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(kPage);
    {
        QPainter painter(&image);
        p.button.DrawFrame(painter, image.rect(), {false, true, false});
    }
    const QColor ink = p.palette.color(QPalette::ButtonText);
    EXPECT_EQ(image.pixelColor(3, 3), ink);
    EXPECT_EQ(image.pixelColor(35, 16), ink);
    EXPECT_EQ(CountColour(image, image.rect(), ink), CountColour(image, QRect(3, 3, 34, 14), ink));
    EXPECT_EQ(CountColour(image, QRect(4, 4, 32, 12), ink), 0);
}

TEST(CfgFlatIconButton, ImageAndCaptionSitCentredAndTheDisabledImageShowsWhenDisabled) {
    FlatButtonPage p;
    p.button.setText("&Edit");
    const QRect at = p.button.geometry();
    const int textWidth = QFontMetrics(p.button.font()).horizontalAdvance("Edit");
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed" : "released");
        p.button.setDown(pressed);
        const QImage picture = p.Picture();
        const int shift = pressed ? 1 : 0;
        const QRect image(at.left() + (at.width() - textWidth - 16 - 3) / 2 + shift,
                          at.top() + (at.height() - 16) / 2 + shift, 16, 16);
        EXPECT_EQ(CountColour(picture, image, kRed), 16 * 16);
        EXPECT_EQ(CountColour(picture, picture.rect(), kBlue), 0);
    }
    p.button.setDown(false);
    p.button.setEnabled(false);
    const QImage disabled = p.Picture();
    EXPECT_EQ(CountColour(disabled, at, kBlue), 16 * 16);
    EXPECT_EQ(CountColour(disabled, disabled.rect(), kRed), 0);
}

TEST(ConfigPictures, TheImageListHoldsItsIconsInThePagesOrder) {
    const std::vector<QPixmap>& list = CFG_GetImageList();
    ASSERT_EQ(list.size(), CFG_ImageListIds().size());
    ASSERT_EQ(list.size(), 21u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].size(), QSize(16, 16)) << "index " << i;
        EXPECT_EQ(list[i].toImage(), platform::qt::image(CFG_ImageListIds()[i]).toImage()) << "index " << i;
    }
    EXPECT_EQ(CFG_ImageListIds()[20], CFG_ImageListIds()[18]);
    EXPECT_NE(list[8].toImage(), list[9].toImage()) << "remove and its disabled look differ";
    EXPECT_EQ(&CFG_GetImageList(), &list);
}
