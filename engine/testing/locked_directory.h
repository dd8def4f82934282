// A directory that nobody may create files in, for as long as the object lives.
#pragma once

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace quorin::testing {

// A directory nobody may write in. Permission bits do not stop root, so as
// root the directory is made immutable instead, where the file system allows.
class LockedDirectory {
 public:
  explicit LockedDirectory(const std::filesystem::path& path) : path_(path) {
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::access(path.c_str(), W_OK) != 0) {
      locked_ = true;
      return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      locked_ = immutable_;
    }
    if (fd >= 0) ::close(fd);
  }
  ~LockedDirectory() {
    if (immutable_) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  LockedDirectory(const LockedDirectory&) = delete;
  LockedDirectory& operator=(const LockedDirectory&) = delete;
  bool locked() const { return locked_; }

 private:
  std::filesystem::path path_;
  bool locked_ = false;
  bool immutable_ = false;
};

}  // namespace quorin::testing
#endif
