// A fresh empty directory that a test works in, made the current directory for
// the test's lifetime (correction files are written to the current directory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorin::testing {

class ScratchDir {
 public:
  ScratchDir() : previous_(std::filesystem::current_path()) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("quorin-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The names in the directory, so a test can see that nothing was left behind.
  std::set<std::string> names() const {
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      result.insert(entry.path().filename().string());
    }
    return result;
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

// Writes `bytes` as the whole file, making its folder where it is missing; a
// file that cannot be written fails the test at once rather than later on
// what it should have held.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;  // a folder that cannot be made fails the write below
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// False where the system makes no symbolic link for this process (Windows
// without the privilege or the developer mode; wine).
inline bool makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}

// Removes the directory that is the current one; false where the system
// refuses to remove a directory that a process is in (Windows).
inline bool removeCurrentDirectory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::remove(path, error) && !error;
}

// The system's write, as the correction file's writer calls it (its count is
// 32 bits wide on Windows).
inline std::int64_t systemWrite(int fd, const char* data, std::size_t size) {
#ifdef _WIN32
  return ::_write(fd, data, static_cast<unsigned>(size));
#else
  return ::write(fd, data, size);
#endif
}

// The text of a correction file whose entry i is table(i).
template <typename Table>
std::string calFileText(Table table) {
  static const char* const digits = "0123456789ABCDEF";
  std::string text;
  text.reserve(65536 * 7);
  for (unsigned i = 0; i < 65536; ++i) {
    const unsigned entry = table(i);
    text += '$';
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(entry >> shift) & 0xF];
    text += "\r\n";
  }
  return text;
}

}  // namespace quorin::testing
