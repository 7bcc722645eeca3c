// libSoundPort.so: the control's class object and its registration under
// the machine registry's classes root. Registration writes the type library
// first and stops there when it fails, so no class is left pointing at a
// missing type library. Hosts register it with nvr_regsvr.
#include "nvr/soundport/control/soundport_module.h"

#include <cstring>
#include <string>

#include "nvr/soundport/audio/audio_backend.h"
#include "nvr/soundport/control/soundport_ctrl.h"

using namespace platform::component;
using platform::registry::Key;
using platform::registry::Root;
using platform::registry::Value;

namespace {

#define SOUNDPORT_EXPORT extern "C" __attribute__((visibility("default")))

class ControlFactory final : public ClassFactory {
  public:
    Result create_instance(platform::thread::Dispatcher& dispatcher, Object** out) override {
        if (!out) return kInvalidArgument;
        *out = new (std::nothrow) soundport::CSoundPortCtrl(dispatcher);
        return *out ? kOk : kOutOfMemory;
    }
};

ControlFactory g_control_factory;

std::string classes(std::string_view rest) {
    return std::string(kClassesRoot) + "\\" + std::string(rest);
}

bool set_default(const Root& root, const std::string& path, const std::string& value) {
    Key k;
    return !Key::create(root, path, k) && !k.set("", Value::sz(value));
}

bool register_type_library(const Root& root) {
    using namespace soundport;
    const std::string base = classes("TypeLib\\") + kSoundPortTypeLibId + "\\1.0";
    return set_default(root, base, kSoundPortTypeLibHelp) &&
           set_default(root, base + "\\0\\linux", "built in") && set_default(root, base + "\\FLAGS", "0");
}

bool register_classes(const Root& root, const std::string& library) {
    using namespace soundport;
    const std::string ctl = classes("CLSID\\") + kSoundPortClassId;
    Key server;
    if (!set_default(root, ctl, kSoundPortTypeName) || Key::create(root, ctl + "\\InprocServer32", server) ||
        server.set("", Value::sz(library)) || server.set("ThreadingModel", Value::sz("Apartment")) ||
        !set_default(root, ctl + "\\ProgID", kSoundPortProgId) || !set_default(root, ctl + "\\Control", "") ||
        !set_default(root, ctl + "\\MiscStatus", "0") ||
        !set_default(root, ctl + "\\MiscStatus\\1", std::to_string(soundport::kSoundPortMiscStatus)) ||
        !set_default(root, ctl + "\\TypeLib", kSoundPortTypeLibId) ||
        !set_default(root, ctl + "\\Version", "1.0") ||
        !set_default(root, classes(kSoundPortProgId), kSoundPortTypeName) ||
        !set_default(root, classes(kSoundPortProgId) + "\\CLSID", kSoundPortClassId))
        return false;
    // The property page is a Qt widget linked apart from this library, which
    // carries no toolkit and so cannot create it: its class is not written
    // (a registered class that cannot be created only misleads a host).
    return true;
}

bool delete_tree(const Root& root, const std::string& path) {
    const auto ec = platform::registry::delete_key_tree(root, path);
    return !ec || ec == std::errc::no_such_file_or_directory;
}

// A host unloads this library with its last control gone; libasound goes
// with it, so ALSA's configuration cache is freed first.
__attribute__((destructor)) void soundport_module_unload() {
    soundport::ReleaseAlsaConfiguration();
}

}  // namespace

SOUNDPORT_EXPORT Result DllGetClassObject(const char* clsid, ClassFactory** factory) {
    if (!factory) return kInvalidArgument;
    *factory = nullptr;
    if (!clsid || std::strcmp(clsid, soundport::kSoundPortClassId) != 0) return kClassNotAvailable;
    *factory = &g_control_factory;
    return kOk;
}

SOUNDPORT_EXPORT Result DllCanUnloadNow() {
    return kOk;
}

SOUNDPORT_EXPORT Result DllRegisterServer() {
    const Root root = Root::machine();
    const auto library = library_path_of(reinterpret_cast<const void*>(&DllRegisterServer));
    if (!register_type_library(root)) return kRegistrationTypeLibrary;
    if (!library || !register_classes(root, *library)) return kRegistrationClass;
    return kOk;
}

SOUNDPORT_EXPORT Result DllUnregisterServer() {
    using namespace soundport;
    const Root root = Root::machine();
    if (!delete_tree(root, classes("TypeLib\\") + kSoundPortTypeLibId)) return kRegistrationTypeLibrary;
    // The page's class is removed too, as an earlier version registered it.
    if (!delete_tree(root, classes("CLSID\\") + kSoundPortClassId) ||
        !delete_tree(root, classes(kSoundPortProgId)) ||
        !delete_tree(root, classes("CLSID\\") + kSoundPortPageClassId) ||
        !delete_tree(root, classes(kSoundPortPageProgId)))
        return kRegistrationClass;
    return kOk;
}
