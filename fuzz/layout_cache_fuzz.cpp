// Fuzz target for the viewer's layout caches: the bytes as a cache file read
// by LayoutFolder::LoadItems into a folder that already holds an item (text
// encoding; folders, layouts with placements, sequences through the model's
// class factory). Whatever a read keeps goes with the folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/input_file.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = RegisterModelClasses();
    if (!registered) std::abort();
    const std::string& path = fuzz::write_input_file(data, size);
    LayoutFolder folder;
    folder.AddItem(new Layout);
    (void)folder.LoadItems(path);
    return 0;
}
