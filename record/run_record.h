// The record of one run in the steps both front ends take around the
// engine's run: what is asked of it, the hooks the run is given, the as-left
// check after it, the judgement, the end, the report and the record folder.
// quorin-cal and the window call the same steps, so a record says the same of
// the same run whichever of them made it.
#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/calibration_run.h"
#include "engine/clock.h"
#include "engine/device_library.h"
#include "engine/run_window.h"
#include "record/certificate_drift.h"
#include "record/certificate_items.h"
#include "record/certificate_number.h"
#include "record/observed_library.h"
#include "record/record_folder.h"
#include "record/record_reader.h"
#include "record/report.h"
#include "record/run_options.h"
#include "record/station_profile.h"
#include "record/verification.h"

namespace quorin::record {

// A fault of the station found before any board is touched: a reference past
// its due date, no certificate number to be had.
class StationError : public UsageError {
 public:
  using UsageError::UsageError;
};

// The station profile the options name, checked; none without one. Throws
// UsageError for a profile that cannot be used and StationError for a
// reference past its due date on `today` (unless allowOverdueReference).
std::optional<StationProfile> stationForRun(const CalOptions& options, const CalendarDate& today);

// Takes the certificate number of a record, in the folder that holds it
// (the records' folder). Throws StationError when none can be taken.
CertificateNumber certificateNumberFor(const std::string& recordFolder,
                                       const StationProfile& station, const CalendarDate& today);

// The system's account of a file that could not be written ("No space left
// on device"), after the program's own text; empty for any other error.
std::string systemReason(const std::exception_ptr& error);

// Whether the run ended because another process holds one of its boards.
bool boardInUse(const RunResult& result);

// A tolerance given in mV or % of span, in counts of the range the run works
// on (none for no range), set in both the options and the effective ones.
void toleranceInCounts(CalOptions& options, CalOptions& effective);

// The device library as the record tells it: whatever was asked, a
// simulation is never taken for boards, and the record says so first.
DeviceDescription recordedDevice(DeviceDescription device, const DeviceLibrary& library);

// What one run's record is asked to hold, and how the run was set up.
struct RecordRequest {
  CalOptions options;    // as asked, a tolerance already in counts
  CalOptions effective;  // what the run works on: a restore's range, offset, channels
  std::string tool = "quorin-cal";
  std::string mode = "calibration";  // "calibration", "restore" or "identity"
  DeviceDescription device;
  std::string offsetUsed;  // the ground offset's text as the run converts it (Windows-1252)
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
  const StationProfile* station = nullptr;
  std::optional<CertificateNumber> certificate;
  const RecordSource* restore = nullptr;  // a restore's record, read and checked
  // The correction files are fingerprinted as written (a report, a record, a
  // certificate or a history will say them); without, the run is untouched.
  bool fingerprinted = false;
};

// How the run ended, said alike by the exit status, the error the front end
// shows and the report's outcome and error.
struct RunEnd {
  std::string outcome;
  std::string reason;  // empty: the run ended well
};

class RunRecord {
 public:
  // `folder`: the record folder the files go into as they are written; null
  // for none. Both must outlive the record.
  RunRecord(RecordRequest request, DeviceLibrary& library, const RecordFolder* folder);
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  const RecordRequest& request() const { return request_; }
  // The library the run is to be given: every call passes through, the
  // product IDs of the boards are kept for the report.
  ObservedLibrary& library() { return observed_; }
  const ObservedLibrary& library() const { return observed_; }
  CurveMeasurement measurement() const;

  // Before the run: each correction file fingerprinted, and kept in the
  // record folder, as written; with as-found, the measurement before the
  // first table load, logged in `window`. Hooks already set are replaced.
  void attach(RunServices& services, RunWindow& window, Clock& clock);

  // After a completed run: the as-left check. Returns the table the operator
  // reads; `interrupted`, asked at every code, cuts it short.
  std::string verify(const ProgramState& state, const RunResult& result, Clock& clock,
                     const std::function<bool()>& interrupted);
  const std::vector<ChannelVerification>& verification() const { return verification_; }
  const std::vector<std::string>& verificationProblems() const { return verificationProblems_; }
  const std::vector<std::string>& asFoundProblems() const { return asFoundProblems_; }
  bool verificationInterrupted() const { return verificationInterrupted_; }

  // A restore's tables are the record's, checked before they were loaded.
  void keepRestoredTables(const RunResult& result);

  // What a certificate states: the uncertainty of every point and the
  // judgement of every channel under the stated rule. Returns what the run
  // says of it ("" when nothing). `log`: the run's lines (Windows-1252).
  std::string judge(const ProgramState& state, const RunResult& result,
                    const std::vector<std::string>& log);

  // How the run ended.
  RunEnd end(const ProgramState& state, const RunResult& result) const;

  // The report of the run, `outcome` and `error` as the run's end says them
  // (empty: judged from the result alone).
  nlohmann::ordered_json report(const ProgramState& state, const RunResult& result,
                                const std::vector<std::string>& log, const std::string& outcome,
                                const std::string& error) const;

  // The record folder whole: the correction files not yet in it, the log
  // (the notice, `log`, what verify and judge said and `after`), the
  // certificate (with the board's earlier as-found errors when given), and
  // the report `json` last, so that a folder with a report is whole. Throws
  // FileError (and what a write of the folder throws).
  void writeRecord(const nlohmann::ordered_json& document, const std::string& json,
                   const RunResult& result, const std::vector<std::string>& log,
                   const std::string& after,
                   const std::vector<AsFoundRun>& asFoundOverTime = {}) const;

 private:
  RecordRequest request_;
  ObservedLibrary observed_;
  const RecordFolder* folder_;
  std::array<std::optional<std::string>, 16> sha256_;
  std::array<bool, 16> kept_{};
  std::array<std::optional<std::string>, 16> restoredTables_;
  std::string recordFailure_;
  std::optional<std::vector<ChannelMeasurement>> asFound_;
  std::vector<std::string> asFoundProblems_;
  std::vector<ChannelVerification> verification_;
  std::vector<std::string> verificationProblems_;
  bool verificationInterrupted_ = false;
  std::optional<Conformity> conformity_;
  std::string said_;  // what verify and judge said, for the record's log
};

}  // namespace quorin::record
