// The record folder: a new folder that keeps a run's report with its log,
// the correction files as uploaded and the certificate.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorin::record {

// The names of the files in a record folder besides the correction files.
inline constexpr const char* kRecordReport = "report.json";
inline constexpr const char* kRecordLog = "log.txt";
inline constexpr const char* kRecordCertificate = "certificate.html";

// A new folder that takes the files of one run, each replaced whole or not
// at all.
class RecordFolder {
 public:
  // Creates `path`, which must not exist: a record is never mixed with
  // another. Throws UsageError.
  explicit RecordFolder(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  // Writes the file `name` whole and flushes it, and the folder's entry of
  // it, to the disk. Throws FileError.
  void write(const std::string& name, std::string_view bytes) const;
  // Flushes the folder's own name, in the folder that holds it, to the disk:
  // after the last write, a power cut leaves the record whole. Throws FileError.
  void flushName() const;

 private:
  std::filesystem::path path_;
};

// Removes what runs killed while writing a record left in the record folders
// in `parent`: in each folder in it that holds nothing but a record's files
// and their temporaries, the temporaries (".log.txt.<pid>.<hex>.tmp", ...)
// whose process no longer exists. Returns how many were removed; never throws.
std::size_t removeStaleRecordTemporaries(const std::filesystem::path& parent) noexcept;

}  // namespace quorin::record
