// The typed values of MotionSetup's setting protocol: one object per code (or per list of
// elements of one code) that recognises its reply line ("code=value", "code-k=value", the
// leading "Val" or "Typ" already removed), decodes the value and writes its own save item.
// Values are decoded with "+" as a blank and "%XX" as a byte (other escapes stay text) and kept
// as UTF-8; integers saturate to 32 bits. `CStringTokenizer` cuts the camera's area texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CQVKXSDataIF {
  public:
    virtual ~CQVKXSDataIF() = default;
    // 1 when the line belongs to this object (it is then used up), else 0.
    virtual int Parse(std::string_view line) = 0;
    // Forgets the value(s).
    virtual void Clear() = 0;
    // The code; empty for a list of no elements.
    virtual void GetName(std::string* out) const = 0;
    // The write item of element `index` ("code-k=value"); empty when absent (always for a
    // single value).
    virtual void FormatElement(std::string* out, int index) const = 0;
    // The write item(s), "&" between elements; empty when nothing is present.
    virtual void Format(std::string* out) const = 0;
};

// One value of one code.
class CQVKXSDataBase : public CQVKXSDataIF {
  public:
    explicit CQVKXSDataBase(std::string key) : key_(std::move(key)) {}
    int Parse(std::string_view line) override;
    void Clear() override {
        present_ = false;
        ClearValue();
    }
    void GetName(std::string* out) const override { *out = key_; }
    void FormatElement(std::string* out, int) const override { out->clear(); }
    void Format(std::string* out) const override;
    // The item of this value under `name` ("code" or "code-k"); empty when not present.
    void FormatAs(std::string* out, const std::string& name) const;

    bool present() const { return present_; }
    const std::string& key() const { return key_; }

  protected:
    // The decoded, non-empty value text.
    virtual void SetValue(const std::string& decoded) = 0;
    virtual void ClearValue() = 0;
    // The value as written (before encoding).
    virtual std::string ValueText() const = 0;
    // Whether the written value is encoded (texts).
    virtual bool EncodesValue() const { return false; }
    void MarkPresent() { present_ = true; }

  private:
    std::string key_;
    bool present_ = false;
};

class CQVKXSDataInt final : public CQVKXSDataBase {
  public:
    using CQVKXSDataBase::CQVKXSDataBase;
    int32_t value() const { return value_; }
    void Set(int32_t v) {
        value_ = v;
        MarkPresent();
    }

  protected:
    void SetValue(const std::string& decoded) override;
    void ClearValue() override { value_ = 0; }
    std::string ValueText() const override { return std::to_string(value_); }

  private:
    int32_t value_ = 0;
};

// A decimal kept as an integer: the number times ten to the power of its places.
class CQVKXSDataFloat final : public CQVKXSDataBase {
  public:
    CQVKXSDataFloat(std::string key, int decimals) : CQVKXSDataBase(std::move(key)), decimals_(decimals) {}
    int32_t value() const { return value_; }
    int decimals() const { return decimals_; }
    void Set(int32_t v) {
        value_ = v;
        MarkPresent();
    }

  protected:
    void SetValue(const std::string& decoded) override;
    void ClearValue() override { value_ = 0; }
    // "%.6f" of the value.
    std::string ValueText() const override;

  private:
    int decimals_;
    int32_t value_ = 0;
};

class CQVKXSDataStr final : public CQVKXSDataBase {
  public:
    using CQVKXSDataBase::CQVKXSDataBase;
    const std::string& value() const { return value_; }  // UTF-8
    void Set(std::string v) {
        value_ = std::move(v);
        MarkPresent();
    }

  protected:
    void SetValue(const std::string& decoded) override { value_ = decoded; }
    void ClearValue() override { value_.clear(); }
    std::string ValueText() const override { return value_; }
    bool EncodesValue() const override { return true; }

  private:
    std::string value_;
};

// The elements 0 to count - 1 of one code; a line "code-k=value" goes to element k.
template <class Element>
class CQVKXSDataList final : public CQVKXSDataIF {
  public:
    template <class... Args>
    CQVKXSDataList(std::string key, uint16_t count, Args... args) : key_(std::move(key)) {
        elements_.reserve(count);
        for (uint16_t i = 0; i < count; ++i) elements_.push_back(std::make_unique<Element>(key_, args...));
    }
    int Parse(std::string_view line) override;
    void Clear() override {
        for (auto& e : elements_) e->Clear();
    }
    void GetName(std::string* out) const override { *out = elements_.empty() ? std::string() : key_; }
    void FormatElement(std::string* out, int index) const override;
    void Format(std::string* out) const override;

    uint16_t count() const { return uint16_t(elements_.size()); }
    // Element `index`, or nothing outside the list.
    Element* at(int index) const {
        return index >= 0 && size_t(index) < elements_.size() ? elements_[size_t(index)].get() : nullptr;
    }

  private:
    std::string key_;
    std::vector<std::unique_ptr<Element>> elements_;
};

using CQVKXSDataInts = CQVKXSDataList<CQVKXSDataInt>;
using CQVKXSDataFloats = CQVKXSDataList<CQVKXSDataFloat>;
using CQVKXSDataStrs = CQVKXSDataList<CQVKXSDataStr>;
extern template class CQVKXSDataList<CQVKXSDataInt>;
extern template class CQVKXSDataList<CQVKXSDataFloat>;
extern template class CQVKXSDataList<CQVKXSDataStr>;

// Cuts a text at any of the delimiter characters: each NextToken gives the text up to the next
// delimiter (two in a row give an empty token); with no delimiter left, the rest once when it
// is not empty; then false.
class CStringTokenizer {
  public:
    CStringTokenizer(std::string_view text, std::string_view delimiters) : rest_(text), delimiters_(delimiters) {}
    bool NextToken(std::string* out);

  private:
    std::string_view rest_;
    std::string_view delimiters_;
    bool done_ = false;
};

// The value of a reply line: the text after the first "=", decoded; nothing without "=".
bool MS_KxsLineValue(std::string_view line, std::string* value);
// A value with d decimal places as an integer (value x 10^d), saturated to 32 bits: "-0.50"
// with 2 places gives -50, "12.5" gives 1250, "12" gives 1200.
int32_t MS_ParseDecimal(std::string_view text, int decimals);
// Whether a type text says the code cannot be changed: "const" in any case, or "int(a,b)" /
// "fixed(a,b)" (the word in any case) with equal bounds.
bool MS_IsConstantType(std::string_view type);
