#include "engine/pending_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string>

#include "engine/errors.h"
#include "engine/number_formats.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorin {

namespace {

std::error_code systemError(int number) {
  return {number, std::generic_category()};
}

// A call that the system may interrupt before it has done anything (a signal
// arriving while it waits), made again until it is not. Not for close(),
// which releases the descriptor even when interrupted, nor for rename(),
// which the system does not interrupt.
template <typename Call>
auto retryInterrupted(Call call) {
  for (;;) {
    errno = 0;
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// The file's descriptor-level operations, so that Windows and POSIX share the rest.
#ifdef _WIN32
int openNew(const std::filesystem::path& path, bool /*ownerOnly: no such mode here*/) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
std::int64_t systemWrite(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size));
}
int flushFile(int fd) {
  return ::_commit(fd);
}
int closeFile(int fd) {
  return ::_close(fd);
}
long processId() {
  return ::_getpid();
}

// The system's account of a failed move, in the words it uses for the same
// failure elsewhere ("Permission denied"), as the other steps report it.
std::error_code moveError(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return systemError(EACCES);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return systemError(ENOENT);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return systemError(ENOSPC);
    default:
      return systemError(EIO);
  }
}

// Replacing an existing name takes MOVEFILE_REPLACE_EXISTING (a plain rename
// refuses it here); MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
std::error_code moveOver(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool /*flushFolder: the move itself is written through*/) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return moveError(GetLastError());
}
#else
int openNew(const std::filesystem::path& path, bool ownerOnly) {
  // O_EXCL refuses any existing name, a planted symbolic link included.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                ownerOnly ? 0600 : 0666);
}
std::int64_t systemWrite(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}
int flushFile(int fd) {
  return ::fsync(fd);
}
int closeFile(int fd) {
  return ::close(fd);
}
long processId() {
  return ::getpid();
}

std::error_code syncFolder(const std::filesystem::path& folder) {
  const std::filesystem::path name = folder.empty() ? "." : folder;
  const int dir =
      retryInterrupted([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dir < 0) return systemError(errno);
  std::error_code error;
  if (retryInterrupted([&] { return ::fsync(dir); }) != 0) error = systemError(errno);
  ::close(dir);
  return error;
}

std::error_code moveOver(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool flushFolder) {
  if (::rename(from.c_str(), to.c_str()) != 0) return systemError(errno);
  // The rename reaches the disk with the folder that holds the name. Once
  // the name is in place nothing is undone, so a folder that cannot be
  // flushed is left to the system's own time.
  if (flushFolder) syncFolder(to.parent_path());
  return {};
}
#endif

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

}  // namespace

std::optional<long> PendingFileOwner(std::string_view fileName, std::string_view finalName) {
  // "." finalName "." pid "." hex ".tmp"
  constexpr std::string_view kTail = ".tmp";
  if (finalName.empty() || fileName.size() < 1 + finalName.size() + 1 || fileName[0] != '.' ||
      fileName.substr(1, finalName.size()) != finalName || fileName[1 + finalName.size()] != '.') {
    return {};
  }
  fileName.remove_prefix(1 + finalName.size() + 1);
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

std::error_code flushFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
  return {};
#else
  return syncFolder(folder);
#endif
}

PendingFile::PendingFile(std::filesystem::path path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {
  std::error_code error;
  create(error);
  if (error) throw FileError("Cannot create file " + path_.string() + ": " + error.message());
}

PendingFile::PendingFile(std::filesystem::path path, std::error_code& error, Options options)
    : path_(std::move(path)), options_(std::move(options)) {
  create(error);
}

void PendingFile::create(std::error_code& error) {
  // Names differ between the files of one process by the counter, and
  // between processes by the process id; the clock makes a name that a
  // crashed earlier process left behind unlikely to come up again.
  static std::atomic<std::uint32_t> counter{0};
  const auto seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto unique =
        options_.seams.nameNumber
            ? options_.seams.nameNumber()
            : seed ^ (static_cast<std::uint64_t>(counter++) * 0x9E3779B97F4A7C15ULL);
    std::filesystem::path name = ".";
    name += path_.filename();
    name += "." + std::to_string(processId()) + "." + HexStr(static_cast<std::uint32_t>(unique)) +
            ".tmp";
    temporary_ = path_.parent_path() / name;
    fd_ = retryInterrupted([&] { return openNew(temporary_, options_.ownerOnly); });
    if (fd_ >= 0) {
      error.clear();
      return;
    }
    if (errno != EEXIST) break;
  }
  error = systemError(errno);
  temporary_.clear();  // not ours: another file may have that name
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) closeFile(fd_);
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

std::int64_t PendingFile::writeOnce(std::string_view bytes, const RawWrite& rawWrite) {
  return retryInterrupted([&] {
    if (rawWrite) return rawWrite(fd_, bytes.data(), bytes.size());
    if (options_.seams.write) return options_.seams.write(fd_, bytes.data(), bytes.size());
    return systemWrite(fd_, bytes.data(), bytes.size());
  });
}

std::error_code PendingFile::shortWriteError(std::string_view rest) {
#ifdef _WIN32
  (void)rest;
  return {};
#else
  rlimit limit{};
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end >= 0 &&
      static_cast<rlim_t>(end) >= limit.rlim_cur) {
    return systemError(EFBIG);
  }
  if (writeOnce(rest) < 0) return systemError(errno);
  return {};
#endif
}

std::error_code PendingFile::close() {
  if (fd_ < 0) return {};
  errno = 0;
  const int closed = options_.seams.close ? options_.seams.close(fd_) : closeFile(fd_);
  fd_ = -1;
  if (closed == 0) return {};
  return systemError(errno != 0 ? errno : EIO);
}

std::error_code PendingFile::replace() {
  if (const std::error_code error = close()) return error;
  if (const std::error_code error = moveOver(temporary_, path_, options_.flushToDisk)) return error;
  temporary_.clear();  // it is the final file now
  return {};
}

void PendingFile::commit(std::string_view bytes) {
  std::error_code error;
  while (!bytes.empty() && !error) {
    const std::int64_t written = writeOnce(bytes);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else {
      error = systemError(written < 0 ? errno : ENOSPC);
    }
  }
  const auto flush = [&] {
    return options_.seams.flush ? options_.seams.flush(fd_) : flushFile(fd_);
  };
  if (!error && options_.flushToDisk && retryInterrupted(flush) != 0) {
    error = systemError(errno);
  }
  const std::error_code closed = close();
  if (!error) error = closed;
  if (!error) error = replace();
  if (error) throw FileError("Cannot write " + path_.string() + ": " + error.message());
}

}  // namespace quorin
