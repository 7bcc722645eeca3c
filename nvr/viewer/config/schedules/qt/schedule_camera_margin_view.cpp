// The schedule control's camera margin (see schedule_camera_margin_view.h).
#include "nvr/viewer/config/schedules/qt/schedule_camera_margin_view.h"

#include <QPainter>
#include <QScrollBar>

#include "nvr/viewer/config/schedules/qt/schedule_pane_colours.h"
#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/master_server_list.h"
#include "platform-qt/qt_ui_services.h"

// Draws the names and coloured rows beside the schedule slate from a cached layout.
// ResetScrollSizes computes that layout from the document's working configuration and storage
// server, and runs at construction, on resize and on each document notification other than a
// deletion. paintEvent reads only the cached rows and labels, shifted by the vertical scroll bar,
// so a model change shows only after a new layout.
QColor CFG_MarginPictureColour(int picture) {
    switch (picture) {
        case kLocationHeading:
            return kScheduleLocationGround;
        case kZoneHeading:
            return kScheduleZoneGround;
        case kCameraRow:
        case kZoneLastCameraRow:
        case kLastZoneLastCameraRow:
            return kScheduleCameraGround;
        case kLocationPlaceholder:
        case kEmptyZone:
        case kEmptyLastZone:
            return kScheduleZoneGround.lighter(115);
        default:
            return kScheduleStripColour;
    }
}

namespace {

// Falls back to language 0 while there is no application object.
uint32_t UiLanguage() {
    const CCanvasUIApp* app = GetCanvasUIApp();
    return app ? app->GetUILanguage() : 0;
}

}  // namespace

CCFG_PS_RS_SC_ScheduleCameraMarginView::CCFG_PS_RS_SC_ScheduleCameraMarginView(CCFG_PS_RS_SC_ScheduleDoc& doc,
                                                                               QWidget* parent)
    : QAbstractScrollArea(parent), ObserverRef(&doc), doc_(doc) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Notifications come only with later changes, so the first layout has to be made here.
    ResetScrollSizes();
}

// Slot 0 is the gap, so picture p has its height in slot p + 1; the 14 slots leave room for
// exactly 13 pictures.
std::array<int32_t, 14> CCFG_PS_RS_SC_ScheduleCameraMarginView::GetRowHeights() {
    std::array<int32_t, 14> heights{};
    heights[0] = kMarginLocationGap;
    for (size_t i = 0; i < kMarginRowHeights.size(); ++i) heights[i + 1] = kMarginRowHeights[i];
    return heights;
}

void CCFG_PS_RS_SC_ScheduleCameraMarginView::ResetScrollSizes() {
    // The scroll range and steps below come from the new total, so the layout goes first.
    layout_ = CFG_LayoutScheduleMargin(doc_.GetWorkingConfig(), doc_.GetStorageServer(), UiLanguage());
    const CFG_ScrollSteps steps = CFG_ComputeScrollSteps(100, layout_.total);
    // A total of 900 in a viewport 600 high gives 0 to 300; a layout that fits gives 0 and cannot
    // scroll.
    verticalScrollBar()->setRange(0, std::max(0, layout_.total - viewport()->height()));
    verticalScrollBar()->setPageStep(std::max(1, steps.pageY));
    verticalScrollBar()->setSingleStep(std::max(1, steps.lineY));
    horizontalScrollBar()->setRange(0, std::max(0, 100 - viewport()->width()));
    viewport()->update();
}

void CCFG_PS_RS_SC_ScheduleCameraMarginView::update(UpdateData* data) {
    ObserverRef::update(data);
    // A deleted document must not be read again, so the last layout is kept.
    if (data->kind() != UPDATE_DELETED) ResetScrollSizes();
}

void CCFG_PS_RS_SC_ScheduleCameraMarginView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    ResetScrollSizes();
}

void CCFG_PS_RS_SC_ScheduleCameraMarginView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), kSchedulePaneGround);
    // The ground is filled before this shift so that it covers the viewport at every scroll
    // position; a row at 300 scrolled by 120 is then painted at 180.
    painter.translate(0, -verticalScrollBar()->value());
    for (const MarginRow& row : layout_.rows)
        painter.fillRect(QRect(0, row.y, kMarginWidth, kMarginRowHeights[size_t(row.picture)]),
                         CFG_MarginPictureColour(row.picture));
    const QString verdana = platform::qt::to_qstring(CFG_String(IDS_CFG_FONT_FACE));
    const uint32_t language = UiLanguage();
    for (const MarginLabel& label : layout_.labels) {
        QFont font(verdana);
        font.setPointSize(10);
        QColor text = kScheduleMarginText;
        QColor ground = kScheduleZoneGround;
        int dy = 6;
        if (label.kind == MarginLabel::kLocation) {
            font.setBold(true);
            ground = kScheduleLocationGround;
            dy = 5;
        } else if (label.kind == MarginLabel::kCamera) {
            std::u16string name;
            // Only the return value matters here: zero switches the font face, while the text
            // drawn is label.text.
            const bool defaultName = GetCameraDisplayName(language, *label.camera, name) != 0;
            if (!defaultName)
                font.setFamily(platform::qt::to_qstring(CFG_String(IDS_CFG_FONT_FACE_JAPANESE)));
            text = Qt::black;
            ground = kScheduleCameraGround;
            dy = 7;
        }
        painter.setFont(font);
        painter.setPen(text);
        // Opaque text paints its own background, so the ground chosen above has to suit the row
        // under the label.
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(ground);
        // drawText takes a baseline, so the ascent is added to make dy the gap above the text: 100
        // + 7 + 12 = 119.
        painter.drawText(QPoint(28, label.y + dy + QFontMetrics(font).ascent()),
                         platform::qt::to_qstring(label.text));
    }
}
