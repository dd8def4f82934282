/*
 * Takes the next certificate number from a records' folder. takeCertificateNumber holds a
 * SequenceLock on the lock file for its whole body, retrying every few milliseconds until its wait
 * runs out. Under the lock it removes temporaries left by a killed run, reads the last number with
 * lastSequence (0 without a file, an error when damaged), and stores the number plus one through
 * PendingFile with flushing to disk. Only after that store succeeds is the text built and
 * returned. Every failure reaches the caller as CertificateNumberError, whose message ends by
 * saying that no number was taken.
 */
#include "record/certificate_number.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "engine/errors.h"
#include "engine/pending_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorin::record {

namespace {

constexpr const char* kSequenceHeader = "quorin-certificate-sequence/1";
// The delay between attempts on a busy lock. Each attempt costs one open or flock call, so a long
// wait stays cheap.
constexpr auto kLockPoll = std::chrono::milliseconds(5);

// The lock file held for as long as the object lives; the system lets go
// when the process ends however it ends.
class SequenceLock {
 public:
  SequenceLock(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
    const std::filesystem::path file = folder / kSequenceLockFileName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
#ifdef _WIN32
    for (;;) {
      // Share mode 0 makes the open itself the lock: while another run has the file open, this
      // open fails with a sharing violation or access denied, and both are retried. Any other
      // error throws at once. OPEN_ALWAYS creates the file the first time.
      handle_ = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) return;
      const DWORD error = GetLastError();
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
        fail(file, std::system_category().message(static_cast<int>(error)));
      }
      if (std::chrono::steady_clock::now() >= deadline) busy(file);
      std::this_thread::sleep_for(kLockPoll);
    }
#else
    // O_NOFOLLOW refuses a symlink at the lock path, and the fstat check refuses anything but a
    // regular file. The descriptor is closed by hand before each throw because a constructor that
    // throws never runs the destructor.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) fail(file, std::generic_category().message(errno));
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd_);
      fail(file, "not a regular file");
    }
    for (;;) {
      // LOCK_NB keeps the call from blocking, so the deadline can be checked between tries. An
      // interrupted call is treated like a busy lock and tried again.
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      const int error = errno;
      if (error != EWOULDBLOCK && error != EINTR) {
        ::close(fd_);
        fail(file, std::generic_category().message(error));
      }
      // The deadline is checked only after a failed attempt, so even a wait of zero tries once.
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(fd_);
        busy(file);
      }
      std::this_thread::sleep_for(kLockPoll);
    }
#endif
  }
  ~SequenceLock() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  SequenceLock(const SequenceLock&) = delete;
  SequenceLock& operator=(const SequenceLock&) = delete;

 private:
  [[noreturn]] static void fail(const std::filesystem::path& file, const std::string& reason) {
    throw CertificateNumberError("Cannot lock " + file.string() + ": " + reason +
                                 "; no certificate number was taken");
  }
  [[noreturn]] static void busy(const std::filesystem::path& file) {
    throw CertificateNumberError("Another run holds " + file.string() +
                                 "; no certificate number was taken");
  }
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// The last number handed out; 0 when none ever was (no file).
std::uint64_t lastSequence(const std::filesystem::path& file) {
  std::error_code error;
  // Only a missing file counts as "no number handed out yet". Any other error from the status
  // check throws, so a folder that cannot be read never restarts the sequence at 1.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    if (error && error != std::errc::no_such_file_or_directory) {
      throw CertificateNumberError("Cannot read " + file.string() + ": " + error.message());
    }
    return 0;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) throw CertificateNumberError("Cannot read " + file.string());
  const std::string text = bytes.str();
  const std::string header = std::string(kSequenceHeader) + "\n";
  std::uint64_t last = 0;
  const char* first = text.data() + header.size();
  const char* end = text.data() + text.size();
  // The file must be the header line, then digits, then one final newline, with no sign. For
  // example, "quorin-certificate-sequence/1\n42\n" gives 42. The parse must stop exactly at the
  // final newline, so "42x\n", "42\n\n" or an out-of-range value is reported as damaged.
  const bool framed = text.rfind(header, 0) == 0 && text.size() > header.size() + 1 &&
                      text.back() == '\n' && *first != '+' && *first != '-';
  const auto parsed = framed ? std::from_chars(first, end - 1, last) : std::from_chars_result{};
  if (!framed || parsed.ec != std::errc() || parsed.ptr != end - 1) {
    throw CertificateNumberError("The certificate sequence file " + file.string() +
                                 " is damaged; no certificate number was taken");
  }
  return last;
}

// What a run killed while storing its number left: the temporary file of the
// sequence's replacement. Only a holder of the lock writes one, so while it is
// held every such file is stale.
void removeStaleSequenceTemporaries(const std::filesystem::path& folder) noexcept {
  // The files removed are regular files, not symlinks, whose names start with a dot, the sequence
  // file's name and another dot, and end in ".tmp". Every error is ignored, since the function is
  // noexcept and a leftover file does not stop the run.
  const std::string prefix = std::string(".") + kSequenceFileName + ".";
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (name.rfind(prefix, 0) == 0 && name.ends_with(".tmp") &&
        it->symlink_status(ignored).type() == std::filesystem::file_type::regular) {
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace

// For example, station "NCL-03", 16 December 2026 and sequence 42 give "NCL-03-20261216-000042".
// Past 999999 the sequence simply takes more digits. The buffer is large enough for the longest
// 64-bit sequence.
std::string certificateNumberText(const std::string& stationId, const CalendarDate& date,
                                  std::uint64_t sequence) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%04d%02d%02d-%06llu", date.year, date.month, date.day,
                static_cast<unsigned long long>(sequence));
  return stationId + tail;
}

CertificateNumber takeCertificateNumber(const std::filesystem::path& recordsFolder,
                                        const std::string& stationId, const CalendarDate& date,
                                        std::chrono::milliseconds wait) {
  // The lock lives until the function returns or throws, so it covers the cleanup, the read and
  // the write.
  const SequenceLock held(recordsFolder, wait);
  removeStaleSequenceTemporaries(recordsFolder);
  const std::filesystem::path file = recordsFolder / kSequenceFileName;
  CertificateNumber number;
  number.sequence = lastSequence(file) + 1;
  try {
    // A FileError from storing the number becomes a CertificateNumberError, and no number is
    // returned.
    PendingFile next(file, PendingFile::Options{.ownerOnly = false, .flushToDisk = true});
    next.commit(std::string(kSequenceHeader) + "\n" + std::to_string(number.sequence) + "\n");
  } catch (const FileError& error) {
    throw CertificateNumberError(std::string(error.what()) + "; no certificate number was taken");
  }
  number.text = certificateNumberText(stationId, date, number.sequence);
  return number;
}

}  // namespace quorin::record
