// nvr_PanoramaControl: the camera's panorama picture with the frame of its current view, at the
// top left of the camera control window. A click points the camera, dragging the frame moves
// the view and dragging out a new frame moves and zooms to it; each operation is reported as a
// notice (PanoramaGeometry holds the coordinates and the drags). The control fits itself to the
// picture's aspect inside its placement. UI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "nvr/viewer/video/control_window/ccw_models.h"

class nvr_PanoramaControl : public QWidget {
  public:
    nvr_PanoramaControl(QColor background, QWidget* parent);

    // The rectangle in the parent where the control may lie; the control moves onto it.
    void SetPlacement(const QRect& placement);
    void SetRanges(const PanoramaGeometry::Ranges& ranges);
    void SetCurrentView(int32_t pan, int32_t tilt, int32_t zoom);
    void SetActive(bool active);
    // The panorama JPEG of `width` x `height` (empty bytes: no picture); `ranges`: the
    // camera's ranges are known, so the current view's frame is drawn.
    void SetPicture(const std::vector<uint8_t>& jpeg, int32_t width, int32_t height, bool ranges);
    void ClearPicture() { SetPicture({}, 0, 0, false); }

    bool HasPicture() const { return !picture_.isNull(); }
    bool HasRanges() const { return ranges_; }
    const PanoramaGeometry& Geometry() const { return geometry_; }
    // Receives kind 3 (drag end), 16 (click while active) and 17 (double click while not).
    void SetNotify(std::function<void(const CCW_PanoramaNotice&)> notify) { notify_ = std::move(notify); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void Fit();

    QColor background_;
    QImage picture_;
    int32_t width_ = 0, height_ = 0;  // the picture's size as the camera gave it
    bool ranges_ = false;
    QRect placement_;
    PanoramaGeometry geometry_;
    std::function<void(const CCW_PanoramaNotice&)> notify_;
};
