#include "engine/cal_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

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
#include <sys/resource.h>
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

std::string systemReason(int error) {
  return error == 0 ? std::string() : std::generic_category().message(error);
}

// Why a write took only part of the table. A partial write sets no error
// number; the system says why only when asked to write the rest, which this
// does once (the temporary is removed anyway). Where that second write would
// cross the file size limit, whose signal ends the process by default, the
// limit is named instead of asking.
std::string shortWriteReason(int fd, const char* rest, std::size_t restSize) {
#ifdef _WIN32
  (void)fd;
  (void)rest;
  (void)restSize;
  return {};
#else
  rlimit limit{};
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end >= 0 &&
      static_cast<rlim_t>(end) >= limit.rlim_cur) {
    return systemReason(EFBIG);
  }
  errno = 0;
  if (::write(fd, rest, restSize) < 0) return systemReason(errno);
  return {};
#endif
}

bool isUpperHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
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
  if (fd < 0) throw FileError("Cannot create file " + fileName, systemReason(errno));

  std::int64_t written = -1;
  std::string reason;
  try {
    errno = 0;
    written = rawWrite ? rawWrite(fd, text.bytes().data(), kCalTextSize)
                       : systemWrite(fd, text.bytes().data(), kCalTextSize);
    if (written != static_cast<std::int64_t>(kCalTextSize)) {
      reason = systemReason(errno);
      if (reason.empty() && written >= 0 && written < static_cast<std::int64_t>(kCalTextSize)) {
        const auto done = static_cast<std::size_t>(written);
        reason = shortWriteReason(fd, text.bytes().data() + done, kCalTextSize - done);
      }
    }
  } catch (...) {
    closeFile(fd);
    removeQuietly(temporaryName);
    throw;
  }
  errno = 0;
  const bool closed = closeFile(fd) == 0;  // closed also after a failed write
  if (!closed && reason.empty()) reason = systemReason(errno);
  if (written != static_cast<std::int64_t>(kCalTextSize) || !closed) {
    removeQuietly(temporaryName);
    throw FileError("Stream write error", reason);
  }

  std::error_code renameError;
  std::filesystem::rename(temporaryName, fileName, renameError);
  if (renameError) {
    removeQuietly(temporaryName);
    throw FileError("Cannot create file " + fileName, renameError.message());
  }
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
