// NvrBitmapButton: a push button drawn as one of four pictures (up, down,
// focused, disabled) from the program's image table, with the control id
// its notifications carry. Base of the hold and repeat buttons. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <cstdint>

class NvrBitmapButton : public QAbstractButton {
  public:
    explicit NvrBitmapButton(QWidget* parent = nullptr);

    // The pictures of the image-table ids (0: none; without a down, focus or
    // disabled picture the up one is drawn); false when `up` has none.
    bool LoadBitmaps(uint32_t up, uint32_t down = 0, uint32_t focus = 0, uint32_t disabled = 0);
    void SetBitmaps(const QPixmap& up, const QPixmap& down = {}, const QPixmap& focus = {},
                    const QPixmap& disabled = {});
    // Resizes the button to its up picture.
    void SizeToContent();

    void SetDlgCtrlID(int32_t id) { controlId_ = id; }
    int32_t GetDlgCtrlID() const { return controlId_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap up_, down_, focus_, disabled_;
    int32_t controlId_ = 0;
};
