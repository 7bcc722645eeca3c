// UT list: the ordered list every table of the engines is built on. It owns its
// nodes; what the data points to stays its users'. Nodes stay valid while others
// are inserted or unlinked, so tables may keep them as handles.
#pragma once

#include <cstdint>
#include <list>
#include <new>
#include <utility>

template <class T>
class UtList {
public:
    using Node = typename std::list<T>::iterator;

    // false when memory runs out; the list is then unchanged.
    [[nodiscard]] bool push_front(T data) { return insert_before(items_.begin(), std::move(data)) != end(); }
    [[nodiscard]] bool push_back(T data) { return insert_before(items_.end(), std::move(data)) != end(); }

    // A new node next to an existing one of this list; end() when memory runs out.
    Node insert_after(Node node, T data) { return insert_before(std::next(node), std::move(data)); }
    Node insert_before(Node node, T data) {
        try {
            return items_.insert(node, std::move(data));
        } catch (const std::bad_alloc&) {
            return items_.end();
        }
    }

    // Removes the node and gives back its data.
    T unlink(Node node) {
        T data = std::move(*node);
        items_.erase(node);
        return data;
    }

    Node first() { return items_.begin(); }
    Node end() { return items_.end(); }
    Node next(Node node) { return std::next(node); }
    uint32_t count() const { return uint32_t(items_.size()); }
    bool empty() const { return items_.empty(); }

    auto begin() { return items_.begin(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::list<T> items_;
};
