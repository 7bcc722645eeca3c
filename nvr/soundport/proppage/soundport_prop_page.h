// CSoundPortPropPage: the control's property page, one static text on a
// page of 250 x 62 dialog units. Linked separately so that the control's
// library carries no GUI toolkit.
#pragma once

#include <QWidget>

class QLabel;

namespace soundport {

class CSoundPortPropPage final : public QWidget {
  public:
    explicit CSoundPortPropPage(QWidget* parent = nullptr);
    // The page's caption (its string 200).
    static QString caption();
    QLabel* label() const { return label_; }

  private:
    QLabel* label_ = nullptr;
};

}  // namespace soundport
