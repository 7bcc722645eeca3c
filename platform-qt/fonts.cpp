// Face substitutions and dialog units on Qt's font machinery.
#include "platform-qt/fonts.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <mutex>

namespace platform::qt {

namespace {

constexpr const char* kLatinFaces[] = {"Tahoma",       "Verdana",        "MS Sans Serif",
                                       "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif",
                                       "Arial",        "Segoe UI"};
constexpr const char* kJapaneseFaces[] = {"MS UI Gothic", "MS Gothic", "MS PGothic", "Meiryo", "Meiryo UI"};

// a * b / c rounded to the nearest, halves away from zero (c > 0).
int mul_div(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

}  // namespace

void install_font_substitutions() {
    // Once, whichever thread first makes a font (a window's fonts are made on the UI thread, a
    // picture's stamp on the thread drawing it).
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const char* face : kLatinFaces) QFont::insertSubstitution(QString::fromLatin1(face), "DejaVu Sans");
        const QStringList japanese{"Noto Sans CJK JP", "DejaVu Sans"};
        for (const char* face : kJapaneseFaces) QFont::insertSubstitutions(QString::fromLatin1(face), japanese);
    });
}

QSize dialog_base_units(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize((letters + 26) / 52, metrics.height());
}

int dialog_units_to_pixels_x(int x, const QFont& font) {
    return mul_div(x, dialog_base_units(font).width(), 4);
}

int dialog_units_to_pixels_y(int y, const QFont& font) {
    return mul_div(y, dialog_base_units(font).height(), 8);
}

}  // namespace platform::qt
