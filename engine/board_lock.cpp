#include "engine/board_lock.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>

#include "engine/errors.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorin {

namespace {

std::string indexText(std::uint32_t deviceIndex) {
  return std::to_string(deviceIndex);
}

[[noreturn]] void throwInUse(std::uint32_t deviceIndex, const std::string& boardName) {
  std::string name = boardName;
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  throw BoardInUseError(name + " (device index " + indexText(deviceIndex) +
                        ") is in use by another calibration or bench check: wait until it has "
                        "finished, then start again.");
}

[[noreturn]] void throwCannotLock(std::uint32_t deviceIndex, const std::string& reason) {
  throw FileError("Cannot lock the board at device index " + indexText(deviceIndex), reason);
}

#ifndef _WIN32
// The lock file, opened for reading (flock needs no more, and a file another
// user made stays usable): an existing one is opened without O_CREAT, which a
// sticky folder refuses on another user's file where the system protects
// regular files there; a new one is made readable by everyone.
int openLockFile(const std::filesystem::path& file) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // whatever the umask took away
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}
#endif

}  // namespace

std::filesystem::path boardLockFolder() {
  if (const char* folder = std::getenv("QUORIN_LOCK_DIR"); folder != nullptr && *folder != '\0') {
    return folder;
  }
#ifdef _WIN32
  return {};
#else
  std::error_code error;
  if (std::filesystem::is_directory("/run/lock", error)) return "/run/lock";
  return "/var/lock";
#endif
}

BoardLock::BoardLock(std::uint32_t deviceIndex, const std::string& boardName,
                     const std::filesystem::path& folder) {
#ifdef _WIN32
  std::wstring name;
  if (folder.empty()) {
    name = L"Global\\quorin-board-";
  } else {
    // A semaphore name holds no backslash; the folder's text is known by its hash.
    name = L"Local\\quorin-" +
           std::to_wstring(std::hash<std::wstring>{}(folder.wstring()) & 0xFFFFFFFFu) + L"-board-";
  }
  name += std::to_wstring(deviceIndex);
  // A semaphore of one, not a mutex: a mutex is owned by a thread and taken
  // again by it, so a bench check of the window would pass the hold of the
  // window's own run. Its count needs no abandonment rule: the object goes
  // when the last handle closes, as it does when its holder ends.
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
  if (semaphore == nullptr) {
    const DWORD error = GetLastError();
    // Another user's semaphore that this one may not open is held by that user's run.
    if (error == ERROR_ACCESS_DENIED) throwInUse(deviceIndex, boardName);
    throwCannotLock(deviceIndex, std::system_category().message(static_cast<int>(error)));
  }
  const DWORD waited = WaitForSingleObject(semaphore, 0);
  if (waited != WAIT_OBJECT_0) {
    CloseHandle(semaphore);
    if (waited == WAIT_TIMEOUT) throwInUse(deviceIndex, boardName);
    throwCannotLock(deviceIndex, std::system_category().message(static_cast<int>(GetLastError())));
  }
  handle_ = semaphore;
#else
  const std::filesystem::path file = folder / ("quorin-board-" + indexText(deviceIndex) + ".lock");
  const int fd = openLockFile(file);
  if (fd < 0) throwCannotLock(deviceIndex, file.string() + ": " + std::strerror(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throwCannotLock(deviceIndex, file.string() + " is not a regular file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) throwInUse(deviceIndex, boardName);
    throwCannotLock(deviceIndex, file.string() + ": " + std::strerror(error));
  }
  fd_ = fd;
#endif
}

BoardLock::~BoardLock() {
#ifdef _WIN32
  ReleaseSemaphore(static_cast<HANDLE>(handle_), 1, nullptr);
  CloseHandle(static_cast<HANDLE>(handle_));
#else
  ::close(fd_);
#endif
}

BoardHold holdBoards(const BoardSelection& boards, const std::filesystem::path& folder) {
  BoardHold hold;
  if (boards.AIDevice >= 0) {
    hold.add(std::make_unique<BoardLock>(static_cast<std::uint32_t>(boards.AIDevice),
                                         "the reference board", folder));
  }
  if (boards.AODevice >= 0 && boards.AODevice != boards.AIDevice) {
    hold.add(std::make_unique<BoardLock>(static_cast<std::uint32_t>(boards.AODevice),
                                         "the target board", folder));
  }
  return hold;
}

}  // namespace quorin
