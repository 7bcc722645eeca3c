// MemoryClipboard: the clipboard held in memory, for tests and for slates
// without a desktop clipboard. Blocks are kept by format; opening fails
// while it is open already, or always when the test says so.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "nvr/viewer/foundation/slate/clipboard.h"

class MemoryClipboard final : public ClipboardService {
  public:
    bool Open() override {
        if (refuseOpen_ || open_) return false;
        open_ = true;
        ++opens_;
        return true;
    }
    void Close() override { open_ = false; }
    bool Empty() override {
        if (!open_) return false;
        blocks_.clear();
        return true;
    }
    bool SetData(uint32_t format, std::string bytes) override {
        if (!open_) return false;
        blocks_[format] = std::move(bytes);
        return true;
    }
    std::optional<std::string> GetData(uint32_t format) override {
        if (!open_) return std::nullopt;
        return Peek(format);
    }
    bool IsFormatAvailable(uint32_t format) override { return blocks_.count(format) != 0; }

    // ---- for tests ----
    void RefuseOpen(bool refuse) { refuseOpen_ = refuse; }
    bool IsOpen() const { return open_; }
    int Opens() const { return opens_; }
    std::optional<std::string> Peek(uint32_t format) const {
        auto it = blocks_.find(format);
        if (it == blocks_.end()) return std::nullopt;
        return it->second;
    }
    void Put(uint32_t format, std::string bytes) { blocks_[format] = std::move(bytes); }

  private:
    std::map<uint32_t, std::string> blocks_;
    bool open_ = false;
    bool refuseOpen_ = false;
    int opens_ = 0;
};
