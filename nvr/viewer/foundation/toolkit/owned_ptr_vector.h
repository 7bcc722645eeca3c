// OwnedPtrVector: a list of object pointers that may own its elements (the
// model's server lists, the slates' icon lists, change groups' members).
// An owning list destroys its elements when cleared or destroyed, from the
// last to the first: a Subject through destroySelf (its observers hear of
// the deletion first), anything else by deleting it. Elements are taken out
// of the list before they are destroyed, so an observer that looks at the
// list meanwhile sees only live elements.
//
// Also one-pass TakeIf, MergeIn of an ordered batch, and UpperBound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/objectstore/vesta_exception.h"
#include "nvr/viewer/foundation/observer/subject.h"

// Destroys an owned object: a Subject through destroySelf, anything else by delete.
template <class T>
void DestroyOwned(T* item) {
    if (!item) return;
    if constexpr (std::is_polymorphic_v<T>) {
        if (auto* subject = dynamic_cast<Subject*>(item)) {
            subject->destroySelf();
            return;
        }
    }
    delete item;
}

template <class T>
class OwnedPtrVector {
  public:
    using const_iterator = typename std::vector<T*>::const_iterator;

    explicit OwnedPtrVector(bool ownsElements = true) : owns_(ownsElements) {}
    ~OwnedPtrVector() { Clear(); }
    OwnedPtrVector(const OwnedPtrVector&) = delete;
    OwnedPtrVector& operator=(const OwnedPtrVector&) = delete;
    OwnedPtrVector(OwnedPtrVector&& other) noexcept
        : items_(std::exchange(other.items_, {})), owns_(other.owns_) {}
    OwnedPtrVector& operator=(OwnedPtrVector&& other) noexcept {
        if (this != &other) {
            Clear();
            items_ = std::exchange(other.items_, {});
            owns_ = other.owns_;
        }
        return *this;
    }

    bool ownsElements() const { return owns_; }
    void setOwnsElements(bool owns) { owns_ = owns; }

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    T* operator[](size_t index) const { return items_[index]; }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // Appends (an owning list takes the element over).
    void Add(T* item) { items_.push_back(item); }
    void Insert(size_t index, T* item) { items_.insert(items_.begin() + std::ptrdiff_t(index), item); }
    // Position of the first element equal to `item`, or -1.
    std::ptrdiff_t IndexOf(const T* item) const {
        auto it = std::find(items_.begin(), items_.end(), item);
        return it == items_.end() ? -1 : it - items_.begin();
    }
    // Takes out the first element equal to `item`, keeping the order of the
    // others; the element is not destroyed. False when absent or null.
    bool Remove(const T* item) {
        if (!item) return false;
        std::ptrdiff_t at = IndexOf(item);
        if (at < 0) return false;
        items_.erase(items_.begin() + at);
        return true;
    }
    // Takes out the element at `index` without destroying it.
    T* RemoveAt(size_t index) {
        T* item = items_[index];
        items_.erase(items_.begin() + std::ptrdiff_t(index));
        return item;
    }
    // Orders the elements by `less`; equal elements keep their order.
    template <class Less>
    void Sort(Less less) {
        std::stable_sort(items_.begin(), items_.end(), less);
    }
    // Takes out (without destroying) every element `pred` holds for, in one
    // pass, keeping the order of the others; answers them in their order.
    template <class Pred>
    std::vector<T*> TakeIf(Pred pred) {
        std::vector<T*> taken;
        auto kept = std::stable_partition(items_.begin(), items_.end(), [&](T* item) { return !pred(item); });
        taken.assign(kept, items_.end());
        items_.erase(kept, items_.end());
        return taken;
    }
    // Appends `items` (ordered by `less`, as this list is) and merges them in
    // order; of equal elements the ones already here come first.
    template <class Less>
    void MergeIn(const std::vector<T*>& items, Less less) {
        const std::ptrdiff_t middle = std::ptrdiff_t(items_.size());
        items_.insert(items_.end(), items.begin(), items.end());
        std::inplace_merge(items_.begin(), items_.begin() + middle, items_.end(), less);
    }
    // The position where an element ordered by `less` goes after its equals.
    template <class Value, class Less>
    size_t UpperBound(const Value& value, Less less) const {
        return size_t(std::upper_bound(items_.begin(), items_.end(), value, less) - items_.begin());
    }
    // Destroys the elements (when owning) from the last to the first, then
    // frees the storage.
    void Clear() {
        if (owns_) {
            while (!items_.empty()) {
                T* item = items_.back();
                items_.pop_back();
                DestroyOwned(item);
            }
        }
        std::vector<T*>().swap(items_);
    }

  private:
    std::vector<T*> items_;
    bool owns_;
};

// Reads a vector of references into the list; an owning list reads its
// elements as owned objects. An element that is not a T raises VestaException.
template <class T>
void ReadPobjectVector(ObjInputStream& in, OwnedPtrVector<T>& items) {
    const bool owned = items.ownsElements();
    ReadPobjectVector(in, owned, [&items, owned](Pobject* object) {
        T* item = dynamic_cast<T*>(object);
        if (!item) {
            if (owned) DestroyOwned(object);
            throw VestaException("Unexpected class in a list");
        }
        items.Add(item);
    });
}
