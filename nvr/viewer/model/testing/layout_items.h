// A named item of a layout folder, made and added in one step (folder trees of the tests).
#pragma once

#include <string>

#include "nvr/viewer/model/layouts/layout_folder.h"

namespace model_testing {

// A new `T` (a layout, a folder, a sequence) named `name`, added to `folder`, which owns it.
template <class T>
T* AddNamed(LayoutFolder& folder, const std::u16string& name) {
    auto* item = new T();
    item->SetName(name);
    folder.AddItem(item);
    return item;
}

}  // namespace model_testing
