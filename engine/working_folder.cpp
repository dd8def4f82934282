#include "engine/working_folder.h"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "engine/cal_file.h"
#include "engine/errors.h"
#include "engine/pending_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorin {

namespace {

// Left in place once made: removing it would let a run that opened the old
// file and one that made a new one both believe they hold the folder.
constexpr const char* kLockFileName = ".quorin.lock";

[[noreturn]] void throwInUse() {
  throw FolderInUseError("Another calibration is running in this folder");
}

[[noreturn]] void throwCannotLock(std::string reason) {
  throw FileError("Cannot lock the working folder", std::move(reason));
}

#ifdef _WIN32

long ownProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

bool processExists(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // No such process, or one we may not look at (which does exist).
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// Fails on a directory, unlike std::filesystem::remove.
bool removeFileOnly(const std::filesystem::path& file) {
  return DeleteFileW(file.c_str()) != 0;
}

#else

std::string systemReason(int error) {
  return std::generic_category().message(error);
}

// The folder itself, locked: the descriptor, or -1 when this folder cannot be
// locked so and the lock file must serve.
int lockFolderItself(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throwCannotLock(systemReason(errno));
    return -1;  // a folder that may be written but not listed, say
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) throwInUse();
  return -1;  // network file systems lock only files opened for writing
}

int lockLockFile(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kLockFileName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) throwCannotLock(systemReason(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throwCannotLock(std::string(kLockFileName) + " is not a regular file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno == EWOULDBLOCK) {
    ::close(fd);
    throwInUse();
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &whole) == 0) return fd;
  const int error = errno;
  ::close(fd);
  if (error == EACCES || error == EAGAIN) throwInUse();
  throwCannotLock(systemReason(error));
}

long ownProcessId() {
  return static_cast<long>(::getpid());
}

bool processExists(long pid) {
  // EPERM: it exists and belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Fails on a directory, unlike std::filesystem::remove; a link is never
// reached here (it was refused by its own status before).
bool removeFileOnly(const std::filesystem::path& file) {
  return ::unlink(file.c_str()) == 0;
}

#endif

// Removes the regular files in `folder` whose name `ownerOf` reads as a
// temporary's and whose owner `chosen` accepts.
template <class OwnerOf, class Choose>
std::size_t removeTemporaries(const std::filesystem::path& folder, OwnerOf ownerOf,
                              Choose chosen) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
      try {
        const std::filesystem::path& path = it->path();
        const std::optional<long> owner = ownerOf(path.filename().string());
        if (!owner || !chosen(*owner)) continue;
        std::error_code statusError;
        const auto status = it->symlink_status(statusError);
        if (statusError || !std::filesystem::is_regular_file(status)) continue;
        if (removeFileOnly(path)) ++removed;
      } catch (const std::system_error&) {
        // A name the narrow character set cannot hold is none of ours.
      }
    }
  } catch (...) {
    // Out of memory while listing: what is left waits for the next run.
  }
  return removed;
}

}  // namespace

WorkingFolderLock::WorkingFolderLock(std::filesystem::path folder, Method method)
    : folder_(std::move(folder)) {
#ifdef _WIN32
  // Opening the folder itself without sharing would keep everyone from
  // listing it, the device library included, so the lock file serves always.
  (void)method;
  HANDLE handle = CreateFileW((folder_ / kLockFileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) throwInUse();
    throwCannotLock(std::system_category().message(static_cast<int>(error)));
  }
  handle_ = handle;
#else
  if (method == Method::FolderOrLockFile) fd_ = lockFolderItself(folder_);
  if (fd_ < 0) fd_ = lockLockFile(folder_);
#endif
}

WorkingFolderLock::~WorkingFolderLock() {
#ifdef _WIN32
  CloseHandle(static_cast<HANDLE>(handle_));
#else
  ::close(fd_);
#endif
}

std::size_t removeStaleTemporaryFiles(const WorkingFolderLock& held) noexcept {
  const long self = ownProcessId();
  return removeTemporaries(held.folder(), CalTemporaryOwner,
                           [self](long owner) { return owner != self && !processExists(owner); });
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder,
                                      std::span<const std::string> finalNames) noexcept {
  const long self = ownProcessId();
  const auto ownerOf = [finalNames](std::string_view name) -> std::optional<long> {
    for (const std::string& finalName : finalNames) {
      if (const auto owner = PendingFileOwner(name, finalName)) return owner;
    }
    return {};
  };
  return removeTemporaries(folder, ownerOf,
                           [self](long owner) { return owner != self && !processExists(owner); });
}

std::size_t removeOwnTemporaryFiles(const std::filesystem::path& folder) noexcept {
  const long self = ownProcessId();
  return removeTemporaries(folder, CalTemporaryOwner, [self](long owner) { return owner == self; });
}

}  // namespace quorin
