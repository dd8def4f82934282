/*
 * Writes a channel's correction table to disk. SaveCalFile and SaveCurveCalFile first check their
 * input, then fill the digits of the caller's CalText. writeCalText then writes those digits to a
 * PendingFile in one call, closes it, and only after that swaps it in with replace().
 * CalTemporaryOwner recognises left-over temporaries by checking each channel name from Cal0.txt
 * to CalF.txt.
 */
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

// A cleared code gives an empty reason, so a later source can still supply one.
std::string reasonOf(const std::error_code& error) {
  return error ? error.message() : std::string();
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
    // With errno at 0 the reason stays empty, and a plain short count then asks shortWriteError
    // why the rest did not fit.
    reason = reasonOf(std::error_code(errno, std::generic_category()));
    if (reason.empty() && written >= 0 && written < static_cast<std::int64_t>(kCalTextSize)) {
      reason = reasonOf(file.shortWriteError(table.substr(static_cast<std::size_t>(written))));
    }
  }
  const std::error_code closeError = file.close();  // closed also after a failed write
  // A reason found during the write takes priority over the close's reason.
  if (closeError && reason.empty()) reason = reasonOf(closeError);
  if (written != static_cast<std::int64_t>(kCalTextSize) || closeError) {
    throw FileError("Stream write error", reason, fileName);
  }

  // Reached only after a full write and a clean close, so the earlier file is never replaced by a
  // short table.
  if (const std::error_code replaceError = file.replace()) {
    throw FileError("Cannot create file " + fileName, replaceError.message());
  }
}

}  // namespace

std::string CalFileName(int channel) {
  return "Cal" + HexStr(static_cast<std::uint32_t>(channel)) + ".txt";
}

void SaveCalFile(int channel, double low, double high, CalText& text, const RawWrite& rawWrite) {
  // This is also true when either value is a NaN: low = high = 30000 throws here.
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
  // Sixteen names, Cal0.txt to CalF.txt, match the single hexadecimal digit CalFileName gives
  // channels 0 to 15.
  for (int ch = 0; ch < 16; ++ch) {
    if (const auto owner = PendingFileOwner(fileName, CalFileName(ch))) return owner;
  }
  return {};
}

}  // namespace quorin
