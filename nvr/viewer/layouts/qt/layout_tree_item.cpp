// The layout dialogs' trees (see layout_tree_item.h).
#include "nvr/viewer/layouts/qt/layout_tree_item.h"

#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "nvr/viewer/layouts/qt/layout_pictures.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "platform-qt/qt_ui_services.h"

namespace {

// A new node under `parent` (the tree or a node) showing `item`.
template <class Parent>
QTreeWidgetItem* NewLayoutTreeNode(Parent* parent, LayoutBase* item) {
    // The template takes a tree or a node as parent, and the constructor appends the new node
    // there, so siblings stay in the order they are created.
    auto* node = new QTreeWidgetItem(parent, QStringList(platform::qt::to_qstring(item->GetName())));
    // The parameter has already turned a folder pointer into a LayoutBase pointer, so the address
    // stored is the one LayoutItemOf casts back. Its quintptr type must match there too. The node
    // doesn't own the item, which must outlive it.
    node->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    node->setIcon(0, LayoutItemIcon(item));
    return node;
}

void AddLayoutTreeChildren(QTreeWidgetItem* parent, const LayoutFolder& folder) {
    for (LayoutBase* child : folder.GetItems()) {
        QTreeWidgetItem* node = NewLayoutTreeNode(parent, child);
        // Only folders recurse; other items end as leaves.
        if (const auto* sub = dynamic_cast<const LayoutFolder*>(child)) AddLayoutTreeChildren(node, *sub);
    }
}

}  // namespace

QTreeWidgetItem* FillLayoutTree(QTreeWidget* tree, LayoutFolder* root, const LayoutBase* select) {
    tree->clear();
    // Checked after the clear, so a null root still removes the old nodes.
    if (root == nullptr) return nullptr;
    QTreeWidgetItem* top = NewLayoutTreeNode(tree, root);
    AddLayoutTreeChildren(top, *root);
    top->setExpanded(true);
    QTreeWidgetItem* chosen = FindLayoutTreeNode(tree, select);
    if (chosen == nullptr) chosen = top;
    // Starts at the chosen node itself, so a selected folder is opened as well as its ancestors.
    for (QTreeWidgetItem* up = chosen; up != nullptr; up = up->parent()) up->setExpanded(true);
    tree->setCurrentItem(chosen);
    return top;
}

QTreeWidgetItem* FindLayoutTreeNode(QTreeWidget* tree, const LayoutBase* item) {
    if (item == nullptr) return nullptr;
    // Walks parents before children, collapsed branches included; the first match wins.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (LayoutItemOf(*it) == item) return *it;
    return nullptr;
}

bool SelectLayoutTreeNode(QTreeWidget* tree, const LayoutBase* item) {
    QTreeWidgetItem* node = FindLayoutTreeNode(tree, item);
    if (node == nullptr) return false;
    tree->setCurrentItem(node);
    return true;
}
