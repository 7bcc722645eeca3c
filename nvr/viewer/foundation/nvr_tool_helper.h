// Where the camera administration tool set is installed: its uninstall entries
// in the machine registry give the folder of a tool program, or nothing when
// the set is missing or too old. And the "-pwh" password form that external
// viewer programs read from their command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/viewer/foundation/nvr_registry.h"

// Uninstall keys of the tool set (machine registry).
inline constexpr char16_t kPelorinTools2008Key[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A3F1C7D2-5B8E-4C19-9D6A-2E7F04B81C35}\\";
inline constexpr char16_t kPelorinToolsKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PelorinToolsDeinstKey\\";

class NVR_PelorinToolHelper {
  public:
    // Wanted major 2008: the folder is the 2008 key's InstallLocation.
    // Otherwise the tool set's DestPath and Version ("M.m", one digit each):
    // found when the installed major and minor are each at least the wanted
    // ones; the folder is then "<DestPath>/SuiteLauncher/M.m/". The registry
    // is read once, here.
    NVR_PelorinToolHelper(int wanted_major, int wanted_minor);
    virtual ~NVR_PelorinToolHelper();
    NVR_PelorinToolHelper(const NVR_PelorinToolHelper&) = delete;
    NVR_PelorinToolHelper& operator=(const NVR_PelorinToolHelper&) = delete;

    bool IsToolFound() const { return !tool_path_.empty(); }
    // The tool's path (the folder in the base class), "" when not found.
    const std::u16string& GetToolPath() const { return tool_path_; }
    // True when the held key's value exists as REG_SZ and was read (the key
    // stays open for the helper's lifetime, also when nothing was found).
    bool ReadRegistryString(std::u16string_view value_name, std::u16string& text) const;

  protected:
    // Appends a program name to a found folder.
    void AppendProgram(std::u16string_view program);

  private:
    NvrRegistryKey key_;
    std::u16string tool_path_;
};

// The camera administration viewer "kxalv" of a tool set of at least the wanted version.
class NVR_AdminViewerHelper : public NVR_PelorinToolHelper {
  public:
    NVR_AdminViewerHelper(int wanted_major, int wanted_minor);
};

// The motion detection setting tool: "MotionSetup" of the 2008 set (wanted
// major 2008), "MotionSetup20" otherwise.
class NVR_MotionToolHelper : public NVR_PelorinToolHelper {
  public:
    NVR_MotionToolHelper(int wanted_major, int wanted_minor);
};

// Two lower-case hexadecimal digits per UTF-16 unit c: (NOT c) AND 0x7F. Only
// an obfuscation (anyone can reverse it), kept because the external viewer
// programs read it after "-pwh"; a command line carrying it is never logged.
std::u16string EncodePasswordHex(std::u16string_view password);
