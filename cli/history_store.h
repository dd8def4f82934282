// The calibration history: every run's report in a database, one
// transaction per run, on an embedded SQLite file or a PostgreSQL server that
// a fleet of stations shares. Both hold the same schema, migrated forward by
// the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorin::cli {

// A history that cannot be opened, read or written; the message says why and
// never holds a password.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The schema this program writes. A database of a later version is refused.
inline constexpr int kHistorySchemaVersion = 2;

// One measured point of a channel, as the report holds it.
struct HistoryPoint {
  int channel = 0;
  bool asLeft = false;  // else as found
  int code = 0;
  std::optional<double> meanCounts;
  std::optional<double> errorCounts;
  std::optional<double> errorMillivolts;
  std::optional<double> expandedCounts;  // U, k = 2; none without a station profile
};

struct HistoryChannel {
  int channel = 0;
  bool selected = false;
  std::optional<std::string> file;
  std::optional<std::int64_t> uploadStatus;
  std::optional<std::string> sha256;
  std::optional<std::string> verdict;
  std::optional<std::string> decision;
  std::optional<double> asFoundLargestCounts;  // with its sign
  std::optional<double> asLeftLargestCounts;
};

// One run, as its final report says it.
struct HistoryEntry {
  std::optional<std::int64_t> id;  // the database's, once stored
  std::string started;             // "2026-12-16T09:26:53Z"
  std::string ended;
  std::string mode;
  std::string outcome;
  std::optional<std::string> error;
  std::optional<std::string> serial;
  std::optional<std::string> targetProductId;
  std::optional<std::string> referenceProductId;
  std::optional<std::string> station;
  std::optional<std::string> operatorName;
  std::optional<std::string> certificate;
  std::string host;
  bool simulated = false;
  std::optional<std::int64_t> rangeIndex;
  std::optional<double> toleranceCounts;
  std::optional<std::string> decision;  // "pass", "fail", "indeterminate"
  std::optional<bool> passed;           // the verdict with --tolerance
  std::string options;                  // the report's options, JSON
  std::string verdict;                  // the report's verdict, JSON ("null" without one)
  std::optional<std::string> recordFolder;
  std::string report;  // the report as written, JSON
  std::vector<HistoryChannel> channels;
  std::vector<HistoryPoint> points;
};

// The entry of a run from its final report (the document the record holds).
HistoryEntry historyEntryFromReport(const nlohmann::ordered_json& report,
                                    const std::optional<std::string>& recordFolder);

// A board as the history knows it, for due dates.
struct HistoryBoard {
  std::string serial;
  std::optional<std::string> lastCompleted;  // when its last completed calibration ended
  std::string lastRun;                       // when its last run of any end ended
  std::string lastOutcome;
  std::optional<std::string> station;  // of the last run
};

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  // In one transaction: the run, its channels and its points, or nothing.
  // `beforeCommit` is called with everything written but not committed.
  virtual std::int64_t store(const HistoryEntry& entry,
                             const std::function<void()>& beforeCommit = {}) = 0;
  // Every run of the serial, oldest first, with channels and points.
  virtual std::vector<HistoryEntry> calibrationsOf(const std::string& serial) = 0;
  // The same with their channels alone: no points, no report.
  virtual std::vector<HistoryEntry> runsOf(const std::string& serial) = 0;
  // Every serial, in order.
  virtual std::vector<HistoryBoard> boards() = 0;
  // The runs that ended otherwise than "completed", oldest first, with their
  // channels; `since` is a day ("2026-12-01") or empty.
  virtual std::vector<HistoryEntry> failures(const std::string& since) = 0;
  virtual int schemaVersion() = 0;
};

struct HistoryOpenOptions {
  int lockTimeoutMs = 10000;  // how long a locked database is waited for
  // Test seam: the schema is migrated only up to this version.
  int migrateTo = kHistorySchemaVersion;
};

// Whether this build can keep a history (SQLite, PostgreSQL).
bool historySupported();
bool historyServerSupported();

// Whether `target` names a PostgreSQL server: a postgresql:// or postgres://
// URI, or a connection string of keyword=value pairs ("host=/run/db dbname=cal").
bool isHistoryServer(const std::string& target);

// Checks a target given on the command line: a server's password there is
// refused (every user of the machine sees a command line). Throws HistoryError.
void checkHistoryTarget(const std::string& target);

// Opens the SQLite file or connects to the server, and migrates the schema
// forward. Throws HistoryError, also for a schema newer than this program's.
std::unique_ptr<HistoryStore> openHistoryStore(const std::string& target,
                                               const HistoryOpenOptions& options = {});

namespace history_detail {
std::unique_ptr<HistoryStore> openSqliteHistory(const std::string& file,
                                                const HistoryOpenOptions& options);
std::unique_ptr<HistoryStore> openPostgresHistory(const std::string& connection,
                                                  const HistoryOpenOptions& options);
}  // namespace history_detail

}  // namespace quorin::cli
