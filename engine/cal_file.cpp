#include "engine/cal_file.h"

#include <cerrno>
#include <limits>
#include <system_error>

#include "engine/cal_table.h"
#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/pending_file.h"

namespace quorin {

namespace {

std::string reasonOf(const std::error_code& error) {
  return error ? error.message() : std::string();
}

bool isUpperHexDigit(char c) {
  return HexDigitValue(c, HexDigits::UpperCase).has_value();
}

// A number as the program writes one: digits of `isDigit`, at most `maxDigits`
// of them, no leading zero unless it is the single digit "0".
bool isWrittenNumber(std::string_view text, std::size_t maxDigits, bool (*isDigit)(char)) {
  if (text.empty() || text.size() > maxDigits) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  for (const char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Puts the filled table `text` in place as CalFileName(channel).
void writeCalText(int channel, CalText& text, const RawWrite& rawWrite) {
  const std::string fileName = CalFileName(channel);
  std::error_code error;
  PendingFile file(fileName, error);
  if (error) throw FileError("Cannot create file " + fileName, reasonOf(error));

  // One write for the whole table: a regular file takes all of it or has run
  // out of room, so a shorter count is the failure, whatever the rest would do.
  const std::string_view table(text.bytes().data(), kCalTextSize);
  const std::int64_t written = file.writeOnce(table, rawWrite);
  std::string reason;
  if (written != static_cast<std::int64_t>(kCalTextSize)) {
    reason = reasonOf(std::error_code(errno, std::generic_category()));
    if (reason.empty() && written >= 0 && written < static_cast<std::int64_t>(kCalTextSize)) {
      reason = reasonOf(file.shortWriteError(table.substr(static_cast<std::size_t>(written))));
    }
  }
  const std::error_code closeError = file.close();  // closed also after a failed write
  if (closeError && reason.empty()) reason = reasonOf(closeError);
  if (written != static_cast<std::int64_t>(kCalTextSize) || closeError) {
    throw FileError("Stream write error", reason);
  }

  if (const std::error_code replaceError = file.replace()) {
    throw FileError("Cannot create file " + fileName, replaceError.message());
  }
}

}  // namespace

std::string CalFileName(int channel) {
  return "Cal" + HexStr(static_cast<std::uint32_t>(channel)) + ".txt";
}

void SaveCalFile(int channel, double low, double high, CalText& text, const RawWrite& rawWrite) {
  if (!(high > low || high < low)) throw DivideByZeroError("Floating point division by zero");
  if (!CalLineIsFinite(low, high)) {
    throw ArithmeticError("Floating point overflow in the correction table of channel " +
                          std::to_string(channel));
  }

  FillCalDigits(text.bytes(), low, high);
  writeCalText(channel, text, rawWrite);
}

void SaveCurveCalFile(int channel, std::span<const CurvePoint> curve, CalText& text,
                      const RawWrite& rawWrite) {
  if (!CurveIsIncreasing(curve)) {
    throw ArithmeticError("The measured curve of channel " + std::to_string(channel) +
                          " does not rise from point to point");
  }
  FillCurveDigits(text.bytes(), curve);
  writeCalText(channel, text, rawWrite);
}

std::optional<long> CalTemporaryOwner(std::string_view fileName) {
  // "." "Cal" N ".txt" "." pid "." hex ".tmp"
  constexpr std::string_view kHead = ".Cal";
  constexpr std::string_view kTail = ".tmp";
  if (fileName.size() < kHead.size() || fileName.substr(0, kHead.size()) != kHead) return {};
  fileName.remove_prefix(kHead.size());
  if (fileName.empty() || !isUpperHexDigit(fileName.front())) return {};
  fileName.remove_prefix(1);
  constexpr std::string_view kExtension = ".txt.";
  if (fileName.substr(0, kExtension.size()) != kExtension) return {};
  fileName.remove_prefix(kExtension.size());
  if (fileName.size() < kTail.size() || fileName.substr(fileName.size() - kTail.size()) != kTail) {
    return {};
  }
  fileName.remove_suffix(kTail.size());
  const auto dot = fileName.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view pid = fileName.substr(0, dot);
  const std::string_view unique = fileName.substr(dot + 1);
  // Process ids are positive 32-bit numbers on every system the program runs on.
  constexpr std::size_t kMaxPidDigits = 10;
  if (!isWrittenNumber(pid, kMaxPidDigits, [](char c) { return c >= '0' && c <= '9'; }) ||
      !isWrittenNumber(unique, 8, isUpperHexDigit)) {
    return {};
  }
  long long value = 0;
  for (const char c : pid) value = value * 10 + (c - '0');
  if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) return {};
  return static_cast<long>(value);
}

}  // namespace quorin
