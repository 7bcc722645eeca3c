// The layout dialogs' trees: each node keeps the layout tree item it shows as its user data and
// shows the item's name and picture.
#pragma once

#include <QTreeWidgetItem>
#include <QVariant>

class LayoutBase;
class LayoutFolder;
class QTreeWidget;

// The layout tree item the node shows; null for no node.
inline LayoutBase* LayoutItemOf(const QTreeWidgetItem* node) {
    return node ? reinterpret_cast<LayoutBase*>(node->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Empties `tree` and shows `root` with everything under it; the top node is expanded. Returns the
// top node, or null (an empty tree) for a null root.
QTreeWidgetItem* FillLayoutTree(QTreeWidget* tree, LayoutFolder* root);
// The node showing `item`; null for a null item or one the tree does not show.
QTreeWidgetItem* FindLayoutTreeNode(QTreeWidget* tree, const LayoutBase* item);
// Makes `node` the current one with every folder above it expanded.
void ShowLayoutTreeNode(QTreeWidget* tree, QTreeWidgetItem* node);
