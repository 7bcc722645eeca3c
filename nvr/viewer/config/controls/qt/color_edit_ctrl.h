// CCFG_ColorEditCtrl: the settings pages' edit that keeps black text on white whatever colours
// its page gives its other controls (its own palette roles win over those it inherits). Its
// answer to the colour request a page reflects to it (text colour, text background and the
// brush RGB(0,128,0)) stays readable for such a page; a Qt line edit's field is one colour, the
// text background. UI thread only.
#pragma once

#include <QBrush>
#include <QColor>
#include <QLineEdit>

class CCFG_ColorEditCtrl : public QLineEdit {
  public:
    explicit CCFG_ColorEditCtrl(QWidget* parent = nullptr);

    QColor TextColor() const { return Qt::black; }
    QColor TextBackgroundColor() const { return Qt::white; }
    // The brush of the reflected colour request.
    QBrush BackgroundBrush() const { return QBrush(QColor(0, 128, 0)); }
};
