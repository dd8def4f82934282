// A file that replaces its name whole or not at all. It is created at once as
// a new temporary file beside the final name, so a folder that cannot take it
// fails before any work is done; commit() writes the bytes, closes the file
// and renames it over the final name. Dropped without a commit, the temporary
// file is removed and the final name is untouched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorin {

class PendingFile {
 public:
  // Throws FileError "Cannot create file <path>: <the system's reason>".
  explicit PendingFile(std::filesystem::path path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // Writes `bytes`, closes and renames. Throws FileError "Cannot write <path>:
  // <reason>" and leaves the final name as it was; the temporary is removed.
  void commit(std::string_view bytes);

 private:
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

}  // namespace quorin
