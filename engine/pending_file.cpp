#include "engine/pending_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/errors.h"
#include "engine/number_formats.h"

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

namespace {

#ifdef _WIN32
int openNew(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long long writeSome(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size));
}
int closeFd(int fd) {
  return ::_close(fd);
}
long processId() {
  return ::_getpid();
}
#else
int openNew(const std::filesystem::path& path) {
  // O_EXCL refuses any existing name, a planted link included.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}
long long writeSome(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}
int closeFd(int fd) {
  return ::close(fd);
}
long processId() {
  return ::getpid();
}
#endif

std::string systemReason(int error) {
  return std::strerror(error);
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path path) : path_(std::move(path)) {
  const auto seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::filesystem::path folder = path_.parent_path();
  int error = 0;
  for (std::uint64_t attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    const auto unique = static_cast<std::uint32_t>(seed ^ (attempt * 0x9E3779B97F4A7C15ULL));
    temporary_ = folder / ("." + path_.filename().string() + "." + std::to_string(processId()) +
                           "." + HexStr(unique) + ".tmp");
    fd_ = openNew(temporary_);
    error = errno;
    if (fd_ < 0 && error != EEXIST) break;
  }
  if (fd_ < 0) {
    throw FileError("Cannot create file " + path_.string() + ": " + systemReason(error));
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) closeFd(fd_);
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

void PendingFile::commit(std::string_view bytes) {
  int error = 0;
  while (!bytes.empty() && error == 0) {
    const long long written = writeSome(fd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      error = written < 0 ? errno : ENOSPC;
    }
  }
  // A network share or a quota may report a failed write only at the close.
  const int closed = closeFd(fd_);
  if (error == 0 && closed != 0) error = errno;
  fd_ = -1;
  std::error_code renameError;
  if (error == 0) std::filesystem::rename(temporary_, path_, renameError);
  if (error != 0 || renameError) {
    throw FileError("Cannot write " + path_.string() + ": " +
                    (error != 0 ? systemReason(error) : renameError.message()));
  }
  temporary_.clear();  // it is the final file now
}

}  // namespace quorin
