#include "engine/cal_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "engine/cal_table.h"
#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/x87_precision.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorin {

static_assert(std::numeric_limits<long double>::digits >= 64,
              "CalEntry needs an extended-precision long double (64-bit significand)");

namespace {

// The code at which the line through (4096, low) and (61440, high) reaches i
// counts. Every step is an extended-precision operation in this order; the
// tables on the boards were made this way, so the order is part of the result.
double calLine(std::uint32_t i, double low, double high) {
  const long double fromLow = static_cast<long double>(i) - static_cast<long double>(low);
  const long double span = static_cast<long double>(high) - static_cast<long double>(low);
  const long double quotient = fromLow / span;
  const long double scaled = quotient * 57344.0L;  // 61440 - 4096
  const long double x = scaled + 4096.0L;
  return static_cast<double>(x);
}

// The file's descriptor-level operations, so that Windows and POSIX share the rest.
#ifdef _WIN32
int openExclusive(const std::string& name) {
  return ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
std::int64_t systemWrite(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size));
}
int closeFile(int fd) {
  return ::_close(fd);
}
long processId() {
  return ::_getpid();
}
#else
int openExclusive(const std::string& name) {
  // O_EXCL refuses any existing name, a planted symbolic link included.
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}
std::int64_t systemWrite(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}
int closeFile(int fd) {
  return ::close(fd);
}
long processId() {
  return ::getpid();
}
#endif

// A name beside `finalName` that nothing else uses, created empty and open for
// writing. Returns -1 when no such file could be made.
int createTemporary(const std::string& finalName, std::string& temporaryName) {
  static std::atomic<std::uint32_t> counter{0};
  const auto seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto unique = seed ^ (static_cast<std::uint64_t>(counter++) * 0x9E3779B97F4A7C15ULL);
    temporaryName = "." + finalName + "." + std::to_string(processId()) + "." +
                    HexStr(static_cast<std::uint32_t>(unique)) + ".tmp";
    const int fd = openExclusive(temporaryName);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void removeQuietly(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove(name, ignored);
}

}  // namespace

std::uint16_t CalEntry(std::uint32_t i, double low, double high) {
  const ExtendedPrecisionScope extended;
  const double x = extended.pin(calLine(extended.pin(i), extended.pin(low), extended.pin(high)));
  if (!(x > 0)) return 0;  // also a NaN
  if (x >= 65535) return 0xFFFF;
  return static_cast<std::uint16_t>(std::nearbyint(x));  // ties to even
}

std::string CalFileName(int channel) {
  return "Cal" + HexStr(static_cast<std::uint32_t>(channel)) + ".txt";
}

CalText::CalText() : bytes_(std::make_unique<char[]>(kCalTextSize)) {
  char* line = bytes_.get();
  for (std::size_t i = 0; i < kCalEntries; ++i, line += kCalLineSize) {
    line[0] = '$';
    line[5] = '\r';
    line[6] = '\n';
  }
}

void SaveCalFile(int channel, double low, double high, CalText& text, const RawWrite& rawWrite) {
  if (!(high > low || high < low)) throw DivideByZeroError("Floating point division by zero");
  // The line is monotonic in i, so its two ends bound every entry: when both
  // are finite no entry overflows.
  if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(calLine(0, low, high)) ||
      !std::isfinite(calLine(kCalEntries - 1, low, high))) {
    throw ArithmeticError("Floating point overflow in the correction table of channel " +
                          std::to_string(channel));
  }

  FillCalDigits(text.bytes(), low, high);

  const std::string fileName = CalFileName(channel);
  std::string temporaryName;
  const int fd = createTemporary(fileName, temporaryName);
  if (fd < 0) throw FileError("Cannot create file " + fileName);

  std::int64_t written = -1;
  try {
    written = rawWrite ? rawWrite(fd, text.bytes().data(), kCalTextSize)
                       : systemWrite(fd, text.bytes().data(), kCalTextSize);
  } catch (...) {
    closeFile(fd);
    removeQuietly(temporaryName);
    throw;
  }
  const bool closed = closeFile(fd) == 0;  // closed also after a failed write
  if (written != static_cast<std::int64_t>(kCalTextSize) || !closed) {
    removeQuietly(temporaryName);
    throw FileError("Stream write error");
  }

  std::error_code renameError;
  std::filesystem::rename(temporaryName, fileName, renameError);
  if (renameError) {
    removeQuietly(temporaryName);
    throw FileError("Cannot create file " + fileName);
  }
}

}  // namespace quorin
