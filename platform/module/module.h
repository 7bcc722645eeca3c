// Loading plug-in libraries by their Windows file names: "X.dll" is the
// shared library libX.so, looked for beside the program first, then on the
// normal library path. Exports keep their names (extern "C").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::module {

// The folder holding the running program, without a trailing '/'; nothing
// when /proc/self/exe cannot be read.
[[nodiscard]] std::optional<std::string> program_folder();

// The shared library file name for a module name: "X.dll" (any case of the
// extension) and "X" give "libX.so"; a name already ending in ".so" is kept.
std::string library_file_name(std::string_view module_name);

// One loaded library; unloaded when the owner goes. Move-only.
class Module {
  public:
    // Loads a module by name. A name with a '/' is a path: its last part is
    // mapped and loaded from that folder only. Otherwise the program's folder
    // is tried first; when the file is there but cannot be loaded, that error
    // stands (no other copy is picked up behind the caller's back). Names
    // with '\' are refused: a Windows path means nothing here.
    [[nodiscard]] static Module load(std::string_view module_name);

    Module() = default;
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    bool loaded() const { return handle_ != nullptr; }
    explicit operator bool() const { return loaded(); }

    // Why the load or the last look-up failed.
    const std::string& error() const { return error_; }

    // The file that was loaded (a full path when found beside the program,
    // else the bare file name the library path resolved).
    const std::string& file() const { return file_; }

    // An export by name; nullptr (and error() set) when absent.
    [[nodiscard]] void* symbol(const char* name);

    template <class F>
    [[nodiscard]] F* function(const char* name) {
        return reinterpret_cast<F*>(symbol(name));
    }

  private:
    void unload();

    void* handle_ = nullptr;
    std::string file_;
    std::string error_;
};

}  // namespace platform::module
