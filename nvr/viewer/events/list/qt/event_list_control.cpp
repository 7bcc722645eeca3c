// The event list's window over its model (see event_list_control.h).
#include "nvr/viewer/events/list/qt/event_list_control.h"

#include <QStyle>

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"

// Puts the toolkit-free event list on a Qt table view. The item model answers the view's queries
// from EventListModel and turns the list's row notices into Qt model signals; the control owns the
// list, the view and the tick timer. Input runs the other way, from the view's double-click and
// selection signals into the list. Both sides speak in row numbers of the same list, so the item
// model attaches itself to the list when built and must go before the list does.
void DesktopAlertSound::Play() {
    QApplication::beep();
}

// ---- EventListItemModel ----

EventListItemModel::EventListItemModel(EventListModel& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {
    // The list holds a single view pointer, so one item model at a time can hear its rows change.
    list_.SetView(this);
}

EventListItemModel::~EventListItemModel() {
    list_.SetView(nullptr);
}

int EventListItemModel::rowCount(const QModelIndex& parent) const {
    // Only the invalid root index has rows; 0 under a cell tells Qt that this is a flat table and
    // not a tree.
    return parent.isValid() ? 0 : list_.RowCount();
}

int EventListItemModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kEventListColumns;
}

QVariant EventListItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int32_t row = index.row();
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdU16String(list_.RowText(row, index.column()));
        case Qt::DecorationRole:
            if (index.column() != 0) return {};
            return Icon(list_.RowImage(row));
        case Qt::ForegroundRole:
            return SaToQColor(list_.RowColor(row));
        case Qt::BackgroundRole:
            return QColor(Qt::black);
        case Qt::FontRole:
            // The base font is copied before it is made bold, so the other rows keep the normal
            // face.
            if (list_.RowBold(row)) {
                QFont bold = base_;
                bold.setBold(true);
                return bold;
            }
            return base_;
        case Qt::TextAlignmentRole:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant EventListItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QString::fromStdU16String(list_.ColumnTitle(section));
}

// Images 0 to 4: unacknowledged events of priorities 1 to 5 (a filled square
// of the priority's colour); 5 to 9: acknowledged ones (its outline).
QPixmap EventListItemModel::Icon(int32_t image) const {
    // A null pixmap outside the ten images: an unacknowledged event of priority 0, for instance,
    // asks for image -1.
    if (image < 0 || image > 9) return {};
    if (icons_.empty()) {
        for (int32_t i = 0; i < 10; ++i) {
            QPixmap icon(16, 16);
            icon.fill(Qt::transparent);
            QPainter painter(&icon);
            // Both halves cycle through priorities 1 to 5: image 2 and image 7 both give i % 5 + 1
            // = 3, the first filled and the second outlined.
            const QColor colour = SaToQColor(GetEventPriorityColor(i % 5 + 1, true));
            if (i < 5) {
                painter.fillRect(QRect(3, 3, 10, 10), colour);
            } else {
                painter.setPen(colour);
                // A one-pixel pen draws one pixel beyond the rectangle's width and height, so 9 x
                // 9 here covers the same 10 x 10 pixels as the filled square.
                painter.drawRect(QRect(3, 3, 9, 9));
            }
            icons_.push_back(icon);
        }
    }
    return icons_[size_t(image)];
}

void EventListItemModel::BeginInsertRow(int32_t row) {
    // Qt needs this before the row count changes and the matching end call after it; the same row
    // twice means a range of one.
    beginInsertRows(QModelIndex(), row, row);
}
void EventListItemModel::EndInsertRow() {
    endInsertRows();
}
void EventListItemModel::BeginRemoveRow(int32_t row) {
    beginRemoveRows(QModelIndex(), row, row);
}
void EventListItemModel::EndRemoveRow() {
    endRemoveRows();
}
void EventListItemModel::BeginReset() {
    beginResetModel();
}
void EventListItemModel::EndReset() {
    endResetModel();
}

void EventListItemModel::RowChanged(int32_t row) {
    Q_EMIT dataChanged(index(row, 0), index(row, kEventListColumns - 1));
}

void EventListItemModel::Repaint() {
    const int rows = list_.RowCount();
    // Only the weight of the text changes on a blink, so the view is told of the font role alone.
    // An empty list is skipped because it has no last row to form an index from.
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, kEventListColumns - 1), {Qt::FontRole});
}

// ---- EventListControl ----

EventListControl::EventListControl(QWidget* parent, AlertSound* sound, EventListHost* host)
    : QWidget(parent) {
    // The list keeps a reference to the sound, so a sound must exist before the list is made.
    // ownSound_ is declared before list_ and therefore outlives it.
    if (!sound) {
        ownSound_ = std::make_unique<DesktopAlertSound>();
        sound = ownSound_.get();
    }
    list_ = std::make_unique<EventListModel>(*sound, host);
    view_ = new QTableView(this);
    view_->setObjectName(QString::number(kListViewId));
    items_ = new EventListItemModel(*list_, this);
    items_->SetBaseFont(view_->font());
    view_->setModel(items_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Window, Qt::black);
    view_->setPalette(palette);
    view_->setAutoFillBackground(true);
    for (int32_t c = 0; c < kEventListColumns; ++c) view_->setColumnWidth(c, kEventListColumnTable[c].width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    connect(view_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { list_->DoubleClick(index.row()); });
    // Connected after setModel, because setModel gives the view a new selection model and a
    // connection to an earlier one would hear nothing.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EventListControl::OnSelectionChanged);
    timer_.setInterval(kEventListTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { list_->Tick(); });
    // Comes last, since it resizes a column of the view and starts the timer, which must have its
    // interval and its slot by then.
    SetLiveMode(true);
}

EventListControl::~EventListControl() {
    timer_.stop();
    // The view and its item model go before the list they read.
    delete view_;
    // Its destructor calls back into the list to detach. Left to QWidget's own destructor, the
    // children would go only after the member list_ had been destroyed.
    delete items_;
}

int EventListControl::FullWidth() const {
    // With the starting widths the columns add 20 + 20 + 265 + 100 + 160 + 225 = 790 pixels in
    // live mode and 770 with the icon column hidden.
    int width = 2 * view_->frameWidth() + view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (int32_t c = 0; c < kEventListColumns; ++c)
        if (!view_->isColumnHidden(c)) width += view_->columnWidth(c);
    return width;
}

void EventListControl::SetLiveMode(bool live) {
    list_->SetLiveMode(live);
    view_->setColumnWidth(0, live ? kEventListColumnTable[0].width : 0);
    view_->setColumnHidden(0, !live);
    if (live && ownTimer_)
        timer_.start();
    else
        timer_.stop();
}

void EventListControl::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    std::set<int> lost, gained;
    for (const QModelIndex& index : deselected.indexes()) lost.insert(index.row());
    for (const QModelIndex& index : selected.indexes()) gained.insert(index.row());
    // Losses go first, so that moving from one row to another ends with the new row's event; the
    // other order would leave the owner with the empty callback last. The sets reduce the one
    // index per column to one call per row.
    for (int row : lost) list_->SelectionChanged(row, false);
    for (int row : gained) list_->SelectionChanged(row, true);
}

void EventListControl::SetOwnTimer(bool own) {
    ownTimer_ = own;
    if (!own)
        timer_.stop();
    else if (list_->IsLive())
        timer_.start();
}

int32_t EventListControl::ActivateSelected() {
    std::vector<int32_t> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) rows.push_back(index.row());
    // selectedRows promises no order; sorting makes the callbacks run from the top row down,
    // newest event first.
    std::sort(rows.begin(), rows.end());
    return list_->ActivateRows(rows);
}
