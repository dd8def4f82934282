// One option of a command line as quorin-cal and its history command read
// them: "--name value" or "--name=value", a flag, or an optional value.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "record/run_options.h"  // UsageError

namespace quorin::cli {

// A whole decimal number and nothing else.
template <typename Int>
std::optional<Int> wholeNumber(std::string_view text) {
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// One option of the command line: its name, and its value, given after "="
// or as the next argument.
class OptionArgument {
 public:
  OptionArgument(std::span<const std::string> args, std::size_t& next)
      : args_(args), next_(next), name_(args[next]) {
    const std::string& arg = args[next];
    if (const std::size_t equals = arg.find('=');
        arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name_ = arg.substr(0, equals);
      value_ = arg.substr(equals + 1);
    }
  }

  const std::string& name() const { return name_; }
  bool hasInlineValue() const { return value_.has_value(); }
  const std::optional<std::string>& inlineValue() const { return value_; }

  std::string value() {
    if (!value_) {
      if (next_ + 1 >= args_.size()) throw record::UsageError(name_ + " needs a value");
      value_ = args_[++next_];
    }
    return *value_;
  }
  // A value only when the next argument is no option: --station alone takes
  // the default place.
  std::optional<std::string> optionalValue() {
    if (!value_ && next_ + 1 < args_.size() && args_[next_ + 1].rfind('-', 0) != 0) {
      value_ = args_[++next_];
    }
    return value_;
  }
  void noValue() const {
    if (value_) throw record::UsageError(name_ + " takes no value");
  }
  // "--points: '1' is not a number of codes from 2 to 65"
  [[noreturn]] void refuse(const std::string& what) const {
    throw record::UsageError(name_ + ": '" + value_.value_or("") + "' is not " + what);
  }
  template <typename Int>
  Int integerFrom(Int low, Int high, const std::string& what) {
    const auto number = wholeNumber<Int>(value());
    if (!number || *number < low || *number > high) refuse(what);
    return *number;
  }

 private:
  std::span<const std::string> args_;
  std::size_t& next_;
  std::string name_;
  std::optional<std::string> value_;
};

}  // namespace quorin::cli
