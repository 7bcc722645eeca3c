// Loading the test plug-ins by their Windows names, from beside the program
// and from the library path, and the errors when that fails.
#include "platform/module/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

using platform::module::library_file_name;
using platform::module::Module;
using platform::module::program_folder;

namespace {

using IntFn = int32_t();
using AddFn = int32_t(int32_t, int32_t);

}  // namespace

TEST(Module, MapsWindowsNamesToSharedLibraries) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"ClipStore.dll", "libClipStore.so"},       {"ClipStore.DLL", "libClipStore.so"},
        {"ClipStore", "libClipStore.so"},           {"libClipStore.so", "libClipStore.so"},
        {"Sony.Channel.dll", "libSony.Channel.so"},
    };
    // The cases cover both spellings of the extension, a bare name, a name kept as it is, and a
    // dot inside the name that must survive.
    for (const auto& c : cases) EXPECT_EQ(library_file_name(c.name), c.file) << c.name;
}

TEST(Module, LoadsFromTheProgramFolderFirst) {
    // A copy with the same name also lies on the library path (place 2).
    Module m = Module::load("NvrModuleProbe.dll");
    ASSERT_TRUE(m) << m.error();
    const auto folder = program_folder();
    ASSERT_TRUE(folder);
    // A full path in file() shows that the copy beside the program was chosen; the probe returning
    // 1 below confirms it from inside the library.
    EXPECT_EQ(m.file(), *folder + "/libNvrModuleProbe.so");
    auto* place = m.function<IntFn>("probe_place");
    ASSERT_NE(place, nullptr) << m.error();
    EXPECT_EQ(place(), 1);
    auto* add = m.function<AddFn>("probe_add");
    ASSERT_NE(add, nullptr) << m.error();
    EXPECT_EQ(add(40, 2), 42);
}

TEST(Module, FallsBackToTheLibraryPath) {
    Module m = Module::load("NvrModuleElsewhere.DLL");
    ASSERT_TRUE(m) << m.error();
    // The bare name shows that the program folder had no such file and dlopen did the search.
    EXPECT_EQ(m.file(), "libNvrModuleElsewhere.so");
    auto* place = m.function<IntFn>("probe_place");
    ASSERT_NE(place, nullptr) << m.error();
    EXPECT_EQ(place(), 2);
}

TEST(Module, ExplicitPathLoadsOnlyFromThatFolder) {
    const auto folder = program_folder();
    ASSERT_TRUE(folder);
    Module here = Module::load(*folder + "/NvrModuleProbe.dll");
    ASSERT_TRUE(here) << here.error();
    EXPECT_EQ(here.function<IntFn>("probe_place")(), 1);
    // The test above loads this same module from the library path, so failure here proves that a
    // name with a folder does not fall back to it.
    Module absent = Module::load(*folder + "/NvrModuleElsewhere.dll");
    EXPECT_FALSE(absent);
}

TEST(Module, FailuresSayWhat) {
    Module missing = Module::load("NoSuchModule.dll");
    EXPECT_FALSE(missing);
    // The message must hold the mapped file name, not just the name asked for.
    EXPECT_NE(missing.error().find("libNoSuchModule.so"), std::string::npos) << missing.error();

    // Present beside the program but not a library: that error stands, no
    // other copy is looked for.
    Module broken = Module::load("NvrModuleBroken.dll");
    EXPECT_FALSE(broken);
    // The full path in the message shows that the load stopped at the file beside the program.
    EXPECT_NE(broken.error().find(*program_folder() + "/libNvrModuleBroken.so"), std::string::npos)
        << broken.error();

    // Both names are turned down before dlopen is tried, and must still leave a message.
    for (const char* bad : {"", "C:\\Program Files\\X.dll"}) {
        Module m = Module::load(bad);
        EXPECT_FALSE(m) << bad;
        EXPECT_FALSE(m.error().empty()) << bad;
    }

    Module m = Module::load("NvrModuleProbe.dll");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m.symbol("probe_absent"), nullptr);
    EXPECT_NE(m.error().find("probe_absent"), std::string::npos) << m.error();

    // A default-constructed Module has no handle, so the look-up must fail with its own message
    // even for an export that exists in the probe library.
    Module empty;
    EXPECT_EQ(empty.symbol("probe_add"), nullptr);
    EXPECT_FALSE(empty.error().empty());
}

TEST(Module, OwnerUnloadsAndMovesTheLibrary) {
    const std::string path = *program_folder() + "/libNvrModuleProbe.so";
    const auto is_loaded = [&] {
        // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle
        // counts as a reference, so it is closed at once; otherwise the check itself would keep
        // the library loaded.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    };
    // The later checks mean something only if nothing else in the process holds the library at
    // this point, so a Module kept alive by another test would fail here.
    ASSERT_FALSE(is_loaded());
    {
        Module a = Module::load("NvrModuleProbe");
        ASSERT_TRUE(a) << a.error();
        Module b = std::move(a);
        // The source must be empty after the move, or both objects would close the same handle.
        EXPECT_FALSE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(b.function<AddFn>("probe_add")(1, 2), 3);
        EXPECT_TRUE(is_loaded());
        // Assigning an empty Module has to release the library at once, not at the end of the
        // scope.
        b = Module();
        EXPECT_FALSE(is_loaded());
        // An emptied Module can be filled again; this time the release is left to the destructor,
        // which the check after the scope confirms.
        b = Module::load("NvrModuleProbe");
        EXPECT_TRUE(is_loaded());
    }
    EXPECT_FALSE(is_loaded());
}
