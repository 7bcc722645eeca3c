// The layout dialogs' tree nodes: each keeps the layout tree item it shows as its user data.
#pragma once

#include <QTreeWidgetItem>
#include <QVariant>

class LayoutBase;

// The layout tree item the node shows; null for no node.
inline LayoutBase* LayoutItemOf(const QTreeWidgetItem* node) {
    return node ? reinterpret_cast<LayoutBase*>(node->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}
