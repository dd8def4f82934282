// A file that replaces its name whole or not at all: the program's one way of
// putting a file in place (correction files, the report and the run record,
// the settings file). It is created at once as a new temporary file beside the
// final name, ".<name>.<pid>.<hex>.tmp", so a folder that cannot take it fails
// before any work is done; the bytes go into it, it is closed, and only then
// is it renamed over the final name. Dropped before that, the temporary file is
// removed and the final name is untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorin {

// Writes `size` bytes of `data` to the open file `fd` in one call and returns
// the count written, or -1 with errno set. An empty function is the system's
// own write; tests put a shorter one in its place.
using RawWrite = std::function<std::int64_t(int fd, const char* data, std::size_t size)>;

// Where a test puts its own call in place of the system's, to see what a
// failure at that step does; each one left empty is the system's own.
struct PendingFileSeams {
  // The hexadecimal part of each temporary name tried, in turn.
  std::function<std::uint32_t()> nameNumber;
  // The calls on the open temporary file: the count written, or 0, and -1
  // with errno set on failure. The close releases the descriptor either way.
  RawWrite write;
  std::function<int(int fd)> flush;
  std::function<int(int fd)> close;
};

struct PendingFileOptions {
  // Readable and writable by its owner only (the system's default otherwise).
  bool ownerOnly = false;
  // The bytes and the rename reach the disk before commit() returns, so a
  // power cut leaves the old file or the new one. Costs a flush per file.
  bool flushToDisk = false;
  PendingFileSeams seams = {};
};

// The process id in `fileName` when it is exactly the name of a temporary
// file that a PendingFile for `finalName` makes: "." finalName "." <pid> "."
// <hex> ".tmp", <pid> decimal and <hex> upper-case hexadecimal, both without
// leading zeros, as they are written; nothing for any other name, however
// close. Only such names are ever removed as left-over temporaries.
std::optional<long> PendingFileOwner(std::string_view fileName, std::string_view finalName);

// The bytes a temporary file's name adds to its final name's at most: the
// leading dot, a 10-digit process id, 8 hexadecimal digits, three dots and "tmp".
inline constexpr std::size_t kPendingNameExtra = 1 + 1 + 10 + 1 + 8 + 4;

// Flushes the folder `folder` to the disk, so that the names made or
// replaced in it survive a power cut; the system's error when it cannot
// (nothing to do on Windows, whose moves are written through).
std::error_code flushFolder(const std::filesystem::path& folder);

class PendingFile {
 public:
  using Options = PendingFileOptions;

  // Throws FileError "Cannot create file <path>: <the system's reason>".
  explicit PendingFile(std::filesystem::path path, Options options = {});
  // For a caller that words its own message: when no temporary file can be
  // made, `error` says why and the object holds nothing to commit.
  PendingFile(std::filesystem::path path, std::error_code& error, Options options = {});
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // Writes `bytes` (on after a partial write or an interruption), closes and
  // renames. Throws FileError "Cannot write <path>: <reason>" and leaves the
  // final name as it was; the temporary is removed.
  void commit(std::string_view bytes);

  // The steps of commit(), for a writer with its own rules and messages.
  //
  // One call of `rawWrite` (empty: the seams' write, else the system's) for all of `bytes`,
  // made again only when the system was interrupted before writing anything.
  // Returns what the call returned: the count written, or -1 with errno set.
  std::int64_t writeOnce(std::string_view bytes, const RawWrite& rawWrite = {});
  // Why a write took only part, which by itself sets no error: the system
  // says why only when asked to write the rest, which this does once. Where
  // that second write would cross the file size limit, whose signal ends the
  // process by default, the limit is named instead of asking. No error when
  // the system gives none.
  std::error_code shortWriteError(std::string_view rest);
  // Closes the temporary file; the system's error when the close fails, as it
  // can on a network share or under a quota, where a failed write is reported
  // only there.
  std::error_code close();
  // Puts the closed temporary file in place of the final name, replacing a
  // file there (a symbolic link at the name is itself replaced). Afterwards
  // the temporary is the final file; on failure it stays, to be removed with
  // this object.
  std::error_code replace();

 private:
  void create(std::error_code& error);

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  Options options_;
  int fd_ = -1;
};

}  // namespace quorin
