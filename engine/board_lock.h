// One run per board across the whole system. The folder lock keeps two runs
// out of one folder; two runs from two folders on the same boards would still
// drive one target from two processes and upload each other's tables. So a
// run, and each bench check of the window, holds its boards by device index
// for as long as it uses them, whoever started it and wherever.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/program_state.h"

namespace quorin {

// Where the holds live. POSIX: the system's folder for lock files, /run/lock
// (else /var/lock), where every user may make a file; QUORIN_LOCK_DIR, when
// set, names another folder (tests give each run a folder of their own).
// Windows: an empty path, for the system-wide names of the semaphores; with
// QUORIN_LOCK_DIR set, names of this session only, made from that text.
std::filesystem::path boardLockFolder();

// An exclusive hold on the board at one device index for as long as the
// object lives; the system releases it when the process ends however it ends.
// POSIX: the file "quorin-board-<index>.lock" in `folder`, locked with flock
// and left in place (removing it would let two runs each lock a file of that
// name). Windows: the named semaphore of one "Global\quorin-board-<index>".
class BoardLock {
 public:
  // Takes the hold at once or not at all. Throws BoardInUseError, naming the
  // board as `boardName` ("the target board"), when another process holds
  // it; FileError "Cannot lock the board ..." when the hold cannot be taken
  // for another reason.
  BoardLock(std::uint32_t deviceIndex, const std::string& boardName,
            const std::filesystem::path& folder);
  ~BoardLock();
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The holds of one run or one bench check on its boards; empty holds nothing.
class BoardHold {
 public:
  void add(std::unique_ptr<BoardLock> lock) { locks_.push_back(std::move(lock)); }
  bool empty() const { return locks_.empty(); }

 private:
  std::vector<std::unique_ptr<BoardLock>> locks_;
};

// Holds the reference and the target of `boards`, those that were found, in
// `folder`. Throws BoardInUseError "The target board (device index 1) is in
// use by another calibration: ..." with nothing held.
BoardHold holdBoards(const BoardSelection& boards, const std::filesystem::path& folder);

}  // namespace quorin
