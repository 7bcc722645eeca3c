// Byte streams over memory: the clipboard's object block and tests.
#pragma once

#include <string>
#include <string_view>

#include "nvr/viewer/foundation/objectstore/byte_stream.h"

// Keeps the stream's bytes in a std::string: output appends to it and gives it out through data or
// take, while input copies from it as pos_ advances.
class MemoryOutputStream final : public OutputStream {
  public:
    explicit MemoryOutputStream(bool text) : OutputStream(text) {}

    const std::string& data() const { return data_; }
    std::string take() { return std::move(data_); }

  protected:
    void putBytes(const void* data, size_t count) override {
        data_.append(static_cast<const char*>(data), count);
    }
    bool streamGood() const override { return true; }

  private:
    std::string data_;
};

class MemoryInputStream final : public InputStream {
  public:
    MemoryInputStream(std::string data, bool text) : InputStream(text), data_(std::move(data)) {}

    uint64_t remaining() const override { return data_.size() - pos_; }

  protected:
    size_t getBytes(void* data, size_t count) override {
        // pos_ never passes data_.size(), so the subtraction cannot wrap. With 10 bytes held and
        // pos_ at 8, a request for 5 copies 2, and later requests get 0.
        size_t take = std::min(count, data_.size() - pos_);
        data_.copy(static_cast<char*>(data), take, pos_);
        pos_ += take;
        return take;
    }
    bool streamGood() const override { return true; }

  private:
    std::string data_;
    size_t pos_ = 0;
};
