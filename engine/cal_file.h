// Correction table files: one text file per target channel, 65,536 lines of
// "$", four upper-case hexadecimal digits, CR and LF, in the current directory.
// The device library reads them back by name when a table is uploaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorin {

inline constexpr std::size_t kCalEntries = 65536;
inline constexpr std::size_t kCalLineSize = 7;                           // "$", four digits, CR, LF
inline constexpr std::size_t kCalTextSize = kCalEntries * kCalLineSize;  // 458,752 bytes

// The raw code to drive for output code i, so that the straight line through
// (4096, low) and (61440, high), readings in counts, reaches i counts. The
// line is worked out in extended precision in a fixed order, rounded to a
// double, clamped to 0..65535 (a NaN gives 0) and rounded to the nearest
// integer, ties to even.
std::uint16_t CalEntry(std::uint32_t i, double low, double high);

// "Cal", the channel in upper-case hexadecimal, ".txt": Cal0.txt .. CalF.txt.
std::string CalFileName(int channel);

// The text of one correction file. One buffer serves every channel of a run:
// the "$", CR and LF bytes are written once when it is made, the digits of
// every line each time a table is filled in. Released with the object.
class CalText {
 public:
  CalText();
  std::span<char, kCalTextSize> bytes() {
    return std::span<char, kCalTextSize>(bytes_.get(), kCalTextSize);
  }
  std::span<const char, kCalTextSize> bytes() const {
    return std::span<const char, kCalTextSize>(bytes_.get(), kCalTextSize);
  }

 private:
  std::unique_ptr<char[]> bytes_;
};

// Writes `size` bytes of `data` to the open file `fd` in one call and returns
// the count written, or -1. An empty function is the system's own write; tests
// put a shorter one in its place.
using RawWrite = std::function<std::int64_t(int fd, const char* data, std::size_t size)>;

// Fills the digits of `text` with the table of (low, high) and writes it to
// CalFileName(channel) in the current directory.
//
// The table goes first into a new temporary file beside it, which replaces the
// earlier file of that name only once every byte is written and the file is
// closed: a failed write never leaves a short table where a good one was.
// Throws FileError "Cannot create file <name>" when the file cannot be made or
// put in place, "Stream write error" when the write or the close fails, each
// with the system's reason where it gave one; the temporary is removed in both
// cases. Throws ArithmeticError when the line
// overflows a double anywhere in the table, and DivideByZeroError when high and
// low do not differ (the run stops before that can happen).
void SaveCalFile(int channel, double low, double high, CalText& text,
                 const RawWrite& rawWrite = {});

// The process id in `fileName` when it is exactly the name of a temporary file
// that SaveCalFile makes (".CalN.txt.<pid>.<hex>.tmp", N one upper-case
// hexadecimal digit, <pid> decimal and <hex> upper-case hexadecimal, both
// without leading zeros, as they are written); nothing for any other name,
// however close. Only such names are ever removed as left-over temporaries.
std::optional<long> CalTemporaryOwner(std::string_view fileName);

}  // namespace quorin
