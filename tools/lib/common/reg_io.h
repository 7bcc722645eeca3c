// CRegIO: the camera tools' registry helper. One object holds a root (the
// user's keys for MotionSetup, the machine's for the launcher's tools) and
// at most one open key; names, paths and string values cross its interface
// as NUL-terminated UTF-8. Limits, counted in UTF-8 bytes and checked before
// the registry is touched: paths and value names up to 1023 bytes for opening
// and reading, written value names and string values up to 255 bytes,
// CreateKey paths under 260 bytes. No operation shows anything: a failure is
// a false result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/registry/registry.h"

inline constexpr size_t kRegNameMax = 1023;        // open and read: paths and value names
inline constexpr size_t kRegWriteNameMax = 255;    // value names of the writes
inline constexpr size_t kRegStringMax = 255;       // string values written
inline constexpr size_t kRegCreatePathLimit = 260;  // CreateKey takes paths below this
inline constexpr size_t kRegQueryBytes = 512;      // the UTF-16 bytes a string read takes, terminator included

class CRegIO {
  public:
    // Keys under `root`: platform::registry::Root::user() (folders 0700,
    // files 0600) for a user's settings.
    explicit CRegIO(platform::registry::Root root);
    // Closes the open key.
    virtual ~CRegIO();
    CRegIO(const CRegIO&) = delete;
    CRegIO& operator=(const CRegIO&) = delete;

    // Opens `path` under the root; on failure no key is open. A read-only key
    // refuses the writes.
    virtual bool OpenKeyMode(const char* path, bool read_only);
    virtual bool OpenKey(const char* path);
    // False when no key is open.
    virtual bool CloseKey();
    // The value's bytes as the registry stores them (a REG_DWORD's four, a
    // string's UTF-16 with its terminator, ...) when they are at most four:
    // they replace the low bytes of *value, whatever the value's type.
    virtual bool ReadDword(const char* name, uint32_t* value);
    // A string value into `buffer` as UTF-8 with its terminator: false when
    // its UTF-16 bytes with the terminator are not below `size`, or when the
    // UTF-8 text and its terminator do not fit `size` bytes.
    virtual bool ReadString(const char* name, char* buffer, size_t size);
    virtual bool WriteDword(const char* name, uint32_t value);
    virtual bool WriteString(const char* name, const char* value);
    // Creates every level of `path` that is missing, with the root's modes;
    // leaves no key open. False only for a path of 260 bytes or more; a level
    // that cannot be made shows when the key is opened.
    virtual bool CreateKey(const char* path);

  private:
    bool Writable() const;

    const platform::registry::Root root_;
    std::optional<platform::registry::Key> key_;
    bool read_only_ = false;
};
