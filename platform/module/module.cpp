// dlopen-based module loading with the Windows search order reduced to what
// the system needs: the program's own folder, then the library path.
#include "platform/module/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace platform::module {
namespace {

// Only s is folded to lower case, so suffix must be given in lower case; ".DLL" would match
// nothing. The folding covers ASCII letters alone and does not depend on the locale.
bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    const std::string_view tail = s.substr(s.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// dlerror() hands out its message once and then clears it, so call this once, straight after the
// failing call. The fallback keeps a null pointer out of the std::string.
std::string last_dl_error() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

bool file_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

std::optional<std::string> program_folder() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        // readlink adds no terminator and cuts silently, so a result that fills the buffer counts
        // as incomplete; only a shorter one is accepted.
        if (size_t(n) < buf.size()) {
            std::string path(buf.data(), size_t(n));
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) return std::nullopt;
            // "/opt/app/prog" gives "/opt/app"; for "/prog" the slash is at 0 and is itself the
            // folder.
            return path.substr(0, slash == 0 ? 1 : slash);
        }
        buf.resize(buf.size() * 2);  // the link may have been cut off
    }
}

std::string library_file_name(std::string_view name) {
    if (ends_with_nocase(name, ".so")) return std::string(name);
    if (ends_with_nocase(name, ".dll")) name.remove_suffix(4);
    return "lib" + std::string(name) + ".so";
}

Module Module::load(std::string_view module_name) {
    Module m;
    // An embedded zero is refused because c_str() would end there and dlopen would see a shorter
    // name.
    if (module_name.empty() || module_name.find('\\') != std::string_view::npos ||
        module_name.find('\0') != std::string_view::npos) {
        m.error_ = "cannot load module \"" + std::string(module_name) + "\": not a module name";
        return m;
    }
    // "plugins/X.dll" splits after the slash: X.dll becomes libX.so and the target is
    // "plugins/libX.so".
    const size_t slash = module_name.rfind('/');
    const std::string file =
        library_file_name(slash == std::string_view::npos ? module_name : module_name.substr(slash + 1));

    std::string target;
    if (slash != std::string_view::npos) {
        target = std::string(module_name.substr(0, slash + 1)) + file;
    } else if (const auto folder = program_folder(); folder && file_exists(*folder + "/" + file)) {
        target = *folder + "/" + file;
    } else {
        target = file;  // no '/': dlopen searches the library path
    }
    // RTLD_NOW: an unresolved import fails the load here, as it does on
    // Windows, not later at a first call.
    m.handle_ = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle_) {
        m.error_ =
            "cannot load module \"" + std::string(module_name) + "\" (" + target + "): " + last_dl_error();
        return m;
    }
    m.file_ = std::move(target);
    return m;
}

// Emptying other's handle leaves one owner for the dlopen reference, so the moved-from destructor
// closes nothing.
Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      file_(std::move(other.file_)),
      error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
    // Without this check a self-move would unload the library it is meant to keep.
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        file_ = std::move(other.file_);
        error_ = std::move(other.error_);
    }
    return *this;
}

Module::~Module() {
    unload();
}

// Pointers obtained from symbol() must not be used after this. Clearing the handle makes a second
// call do nothing.
void Module::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* Module::symbol(const char* name) {
    // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the
    // whole process.
    if (!handle_) {
        error_ = std::string("no export \"") + name + "\": module not loaded";
        return nullptr;
    }
    dlerror();  // clear a stale message so the one below is ours
    void* p = dlsym(handle_, name);
    // Success leaves an older error_ in place, so callers must test the pointer, not error().
    if (!p) error_ = std::string("no export \"") + name + "\" in " + file_ + ": " + last_dl_error();
    return p;
}

}  // namespace platform::module
