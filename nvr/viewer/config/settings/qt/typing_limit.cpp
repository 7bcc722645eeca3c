// The number edits' typing limit (see typing_limit.h).
#include "nvr/viewer/config/settings/qt/typing_limit.h"

#include <QLineEdit>
#include <QValidator>
#include <algorithm>

namespace {

// Judges only what typing makes: a QLineEdit does not validate the text given by setText.
class TypingLimit final : public QValidator {
  public:
    TypingLimit(int max_chars, bool digits_only, QObject* parent)
        : QValidator(parent), max_(max_chars), digits_only_(digits_only) {}
    State validate(QString& input, int&) const override {
        if (digits_only_ && !std::all_of(input.begin(), input.end(), [](QChar c) { return c.isDigit(); }))
            return Invalid;
        return input.size() > max_ ? Invalid : Acceptable;
    }

  private:
    const int max_;
    const bool digits_only_;
};

}  // namespace

void CFG_LimitTyping(QLineEdit* edit, int max_chars, bool digits_only) {
    edit->setValidator(new TypingLimit(max_chars, digits_only, edit));
}
