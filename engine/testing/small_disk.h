// A file system that runs out of space, for tests of what a full disk does.
#pragma once

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quorin::testing {

// A small file system of its own, mounted in a private mount namespace of
// this test process so that nothing outside sees it; `options` are tmpfs's,
// "size=1m" for example. Where the process may not make a mount namespace
// (no privileges), mounted() is false and reason() says why.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& path, const char* options) : path_(path) {
    std::filesystem::create_directory(path);
    if (::unshare(CLONE_NEWNS) != 0) {
      reason_ = "cannot make a mount namespace: " + std::string(std::strerror(errno));
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("quorin-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
      reason_ = "cannot mount a small tmpfs: " + std::string(std::strerror(errno));
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace quorin::testing
#endif
