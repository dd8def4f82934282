// The working folder of a calibration run: the current directory, where the
// correction files are written and from where the device library reads them
// back. Two runs in one folder would upload each other's tables, so a run
// holds the folder for its whole length; and a run killed while saving leaves
// its temporary file behind, which the next run in that folder removes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace quorin {

// An exclusive hold on a folder for as long as the object lives. The system
// releases it when the process ends however it ends, so a killed run never
// leaves the folder held.
//
// POSIX: the folder itself is locked (flock on the folder opened for reading);
// where its file system cannot lock a folder, a lock file ".quorin.lock" in it
// is locked instead (flock, else fcntl) and left in place. Windows: the lock
// file is opened with no sharing. The descriptor is not inherited by programs
// the process starts.
class WorkingFolderLock {
 public:
  enum class Method {
    FolderOrLockFile,  // the folder itself where the system allows, else the lock file
    LockFile,          // always the lock file (what other file systems get)
  };

  // Takes the hold at once or not at all. Throws FolderInUseError "Another
  // calibration is running in this folder" when another run holds it; the
  // folder is then left exactly as it was. Throws FileError "Cannot lock the
  // working folder", with the system's reason, when the hold cannot be taken
  // for any other cause (a folder that is gone, a file system without locks).
  explicit WorkingFolderLock(std::filesystem::path folder = ".",
                             Method method = Method::FolderOrLockFile);
  ~WorkingFolderLock();
  WorkingFolderLock(const WorkingFolderLock&) = delete;
  WorkingFolderLock& operator=(const WorkingFolderLock&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Removes the temporary correction files (see CalTemporaryOwner) in the held
// folder whose process no longer exists: what runs killed while saving left.
// Holding the folder means no other run is saving there. Only regular files of
// exactly that naming are removed: not a look-alike name, a directory, a
// symbolic link, nor the file of a live process (nor of this one). Returns how
// many were removed; a folder that cannot be listed removes nothing. Never throws.
std::size_t removeStaleTemporaryFiles(const WorkingFolderLock& held) noexcept;

// The same for the temporaries of the files `finalNames` (see
// PendingFileOwner) in `folder`, which need not be held: a report's folder, a
// record's. A process that is alive keeps its files, so that a run elsewhere
// that is writing one is never disturbed.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder,
                                      std::span<const std::string> finalNames) noexcept;

// Removes this process's own temporary correction files in `folder`, for a run
// that ends early on a signal: call it from the code that stops the run, not
// from inside the signal handler (it lists the folder and allocates). Returns
// how many were removed. Never throws.
std::size_t removeOwnTemporaryFiles(const std::filesystem::path& folder = ".") noexcept;

}  // namespace quorin
