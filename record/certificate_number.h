// Certificate numbers: the station's ID, the date of issue and a sequence
// number that the records' folder keeps. A number is taken under a lock and
// stored before it is handed out, so two runs never get the same one, and a
// run killed at any point leaves at worst a number that nobody used; a number
// is never given twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "record/station_profile.h"

namespace quorin::record {

// No number could be taken; nothing was changed. The message says why.
class CertificateNumberError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// In the records' folder: the last sequence number handed out, and the lock
// file that is held while it is read and replaced.
inline constexpr const char* kSequenceFileName = ".quorin-certificate-sequence";
inline constexpr const char* kSequenceLockFileName = ".quorin-certificate-sequence.lock";

struct CertificateNumber {
  std::uint64_t sequence = 0;
  std::string text;  // "NCL-03-20261216-000042"
};

// "<station>-<yyyymmdd>-<sequence, six digits at least>"
std::string certificateNumberText(const std::string& stationId, const CalendarDate& date,
                                  std::uint64_t sequence);

// Takes the next number in `recordsFolder`: waits up to `wait` for another
// run's hold on the lock file, then stores the number (replaced whole and
// flushed to disk) and returns it. Throws CertificateNumberError when the
// lock is not had within `wait`, the folder cannot be written, or the stored
// number is damaged (which is never taken for zero: that could give a number
// twice).
CertificateNumber takeCertificateNumber(const std::filesystem::path& recordsFolder,
                                        const std::string& stationId, const CalendarDate& date,
                                        std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace quorin::record
