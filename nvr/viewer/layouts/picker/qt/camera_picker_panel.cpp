// The camera picker panel: drop-downs, the left part's drawing and the camera list window.
#include "nvr/viewer/layouts/picker/qt/camera_picker_panel.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QPainter>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/slate/slate_draw.h"
#include "nvr/viewer/layouts/picker/camera_thumbnail.h"
#include "nvr/viewer/layouts/picker/qt/camera_list_mfc_slate.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform/text/utf.h"

namespace {

QString Text(uint32_t id) {
    return QString::fromStdU16String(CUI_Strings().get_wide(id));
}

ConfigSystem* Config() {
    return theCanvasSystem ? theCanvasSystem->GetConfigSystem() : nullptr;
}

// `right` is an edge, not a width: x 8 and right 176 give a box 168 wide. The height is asked for
// after the font is set, because it depends on it. The parent owns the box.
QComboBox* MakeCombo(QWidget* parent, const QFont& font, int x, int y, int right) {
    auto* combo = new QComboBox(parent);
    combo->setFont(font);
    combo->setMaxVisibleItems(12);
    combo->setGeometry(x, y, right - x, combo->sizeHint().height());
    combo->show();
    return combo;
}

}  // namespace

CameraPickerPanel::CameraPickerPanel(QWidget* parent, nvr_ClientSettings* settings)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("CameraPickerPanel"));
    list_window_ = new CameraListMfcSlate(&core_, this);
    // The width of 10 is only a start value; resizeEvent gives the window the rest of the panel.
    list_window_->setGeometry(kPickerLeftWidth, 0, 10, kPickerHeight);
    list_window_->show();
    const QString face = Text(IDS_PICKER_FONT_FACE);
    bold_.CreateFromPoints(this, face, 8, 700);
    normal_.CreateFromPoints(this, face, 8, 400);
    location_combo_ = MakeCombo(this, normal_, 8, 22, 176);
    zone_combo_ = MakeCombo(this, normal_, 8, 71, 176);
    // `activated` is sent only for a choice by the user, not for setCurrentIndex, so filling the
    // boxes from code does not call these handlers back.
    connect(location_combo_, &QComboBox::activated, this, [this](int) { OnLocationChosen(); });
    connect(zone_combo_, &QComboBox::activated, this, [this](int) { OnZoneChosen(); });
    FillLocationCombo(nullptr);
    FillZoneCombo(nullptr);
    nvr_ClientSettings* s = Settings();
    // Without any settings the panel is shown.
    setVisible(s == nullptr || s->ShowCameraSelectorPanel.load() != 0);
}

// core_ is a member and is destroyed before the QWidget base deletes its children. Left to that,
// the list window would outlive the core it points to.
CameraPickerPanel::~CameraPickerPanel() {
    // The window goes before the core it shows.
    delete list_window_;
    list_window_ = nullptr;
}

nvr_ClientSettings* CameraPickerPanel::Settings() const {
    // Settings passed to the constructor take precedence. The shared ones are looked up on each
    // call, so they may appear after the panel was built.
    return settings_ ? settings_ : GetClientSettings();
}

void CameraPickerPanel::FillLocationCombo(Location* selected) {
    location_combo_->clear();
    ConfigSystem* config = Config();
    if (config == nullptr) return;
    int index = -1, i = 0;
    for (Location* location : config->GetLocations()) {
        // One entry for each location, in the same order: OnLocationChosen uses the box's index
        // directly as an index into the locations, so skipping or sorting entries here would pick
        // the wrong one.
        location_combo_->addItem(QString::fromStdU16String(location->GetName()));
        if (location == selected) index = i;
        ++i;
    }
    // A null or unknown `selected` falls back to the first entry.
    if (location_combo_->count() > 0) location_combo_->setCurrentIndex(index >= 0 ? index : 0);
}

void CameraPickerPanel::FillZoneCombo(Zone* selected) {
    zone_combo_->clear();
    if (location_ == nullptr) return;
    int index = -1, i = 0;
    for (Zone* zone : location_->GetZones()) {
        // The same rule as for locations: the entry's position is the zone's index in
        // OnZoneChosen.
        zone_combo_->addItem(QString::fromStdU16String(zone->GetName()));
        if (zone == selected) index = i;
        ++i;
    }
    if (zone_combo_->count() > 0) zone_combo_->setCurrentIndex(index >= 0 ? index : 0);
}

void CameraPickerPanel::SetLocation(Location* location) {
    // Set before FillZoneCombo, which reads the zones from location_. A null location, or one
    // without zones, gives a null zone and an empty box.
    location_ = location;
    zone_ = location && !location->GetZones().empty() ? location->GetZones()[0] : nullptr;
    FillZoneCombo(zone_);
    core_.SetLocation(location);
}

void CameraPickerPanel::OnLocationChosen() {
    const int index = location_combo_->currentIndex();
    ConfigSystem* config = Config();
    // The index is checked against the current list, which may have become shorter since the box
    // was filled.
    if (index < 0 || config == nullptr || size_t(index) >= config->GetLocations().size()) return;
    SetLocation(config->GetLocation(size_t(index)));
}

void CameraPickerPanel::OnZoneChosen() {
    const int index = zone_combo_->currentIndex();
    if (location_ == nullptr || location_->GetZones().empty()) return;
    if (index < 0 || size_t(index) >= location_->GetZones().size()) return;
    // The list already holds all zones of the location, so choosing one only scrolls and rebuilds
    // nothing.
    core_.ScrollToZone(location_->GetZones()[size_t(index)]);
}

void CameraPickerPanel::ToggleShow() {
    const bool show = !IsShown();
    setVisible(show);
    // Stored so that a panel built later from the same settings starts in this state.
    if (nvr_ClientSettings* s = Settings()) s->ShowCameraSelectorPanel = show ? 1 : 0;
}

void CameraPickerPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A panel narrower than its left part gives the list a width of 0 instead of a negative one.
    list_window_->setGeometry(kPickerLeftWidth, 0, std::max(0, width() - kPickerLeftWidth), kPickerHeight);
    // The content width follows the window's: the last zone can still reach the left edge.
    core_.UpdateScrollSizes();
}

void CameraPickerPanel::paintEvent(QPaintEvent* event) {
    (void)event;
    // The dc wraps this same painter: the fills go through the dc, the labels straight through the
    // painter, in the order written here.
    QPainter painter(this);
    SaQtDc dc(&painter, SaRect{0, 0, width(), height()});
    dc.FillSolidRect(SaRect{0, 0, kPickerLeftWidth, kPickerHeight}, kPickerGround);
    // One pixel high, and from 8 to 176 as wide as the two boxes it separates.
    dc.FillSolidRect(SaRect{8, 51, 176, 52}, kPickerSeparator);
    SaFillHorizontalGradient(dc, SaRect{190, 0, 191, kPickerHeight}, SaRgb(40, 40, 40), SaRgb(120, 120, 120));
    // The bold font is set only now, for the two labels; the boxes carry their own normal font.
    painter.setFont(bold_);
    painter.setPen(SaToQColor(kPickerLabel));
    // The labels by their baselines.
    painter.drawText(8, 17, Text(IDS_PICKER_LOCATION));
    painter.drawText(8, 66, Text(IDS_PICKER_ZONE));
}
