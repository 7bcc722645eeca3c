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

// Empties `tree` and shows `root` with everything under it, the top node expanded; the node of
// `select` becomes the current one with every folder above it expanded (the top node when the
// tree does not show `select`). Returns the top node, or null (an empty tree) for a null root.
QTreeWidgetItem* FillLayoutTree(QTreeWidget* tree, LayoutFolder* root, const LayoutBase* select = nullptr);
// The node showing `item`; null for a null item or one the tree does not show.
QTreeWidgetItem* FindLayoutTreeNode(QTreeWidget* tree, const LayoutBase* item);
// Makes the node of `item` the current one; false when the tree does not show it.
bool SelectLayoutTreeNode(QTreeWidget* tree, const LayoutBase* item);
