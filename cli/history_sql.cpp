/*
 * Keeps calibration runs in an SQL database behind the HistoryStore interface, converting between
 * loosely typed column values and the fields of HistoryEntry, HistoryChannel-like and point
 * records. makeSqlHistoryStore wraps a connection, and the constructor migrates the schema before
 * any other call can reach the tables. Storing writes the run row first, takes its id from
 * RETURNING, then adds its channel and point rows in batches, all in one transaction. Reads select
 * a run's columns in a fixed order, build entries by position, then fill each entry's channels
 * and, where asked, its points with one query per entry.
 */
#include "cli/history_sql.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace quorin::cli {

namespace history_detail {

// A double is printed with %.17g, enough digits to read back the same double. Any other
// alternative, such as the default SqlValue that valueOf uses for an absent optional, gives
// nullopt.
std::optional<std::string> textOf(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", *number);
    return std::string(text);
  }
  return std::nullopt;
}

// A double is truncated toward zero, so 2.9 gives 2. Text must parse as a whole: "12" gives 12,
// while "12a", " 12" or "" give nullopt.
std::optional<std::int64_t> integerOf(const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* number = std::get_if<double>(&value)) return static_cast<std::int64_t>(*number);
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
    if (error == std::errc() && end == text->data() + text->size()) return parsed;
  }
  return std::nullopt;
}

// Text must be consumed entirely by from_chars, so "1e3" gives 1000 but "1.5 V" or a leading plus
// sign gives nullopt.
std::optional<double> numberOf(const SqlValue& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    double parsed = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
    if (error == std::errc() && end == text->data() + text->size()) return parsed;
  }
  return std::nullopt;
}

namespace {

// An absent optional becomes the default SqlValue, stored as NULL; textOf, integerOf and numberOf
// turn it back into nullopt when read.
SqlValue valueOf(const std::optional<std::string>& text) {
  return text ? SqlValue(*text) : SqlValue();
}
SqlValue valueOf(const std::optional<double>& number) {
  return number ? SqlValue(*number) : SqlValue();
}
SqlValue valueOf(const std::optional<std::int64_t>& integer) {
  return integer ? SqlValue(*integer) : SqlValue();
}
// A flag is stored as the integer 1 or 0, which entryOf and readDetails read back by testing for
// non-zero.
SqlValue valueOf(const std::optional<bool>& flag) {
  return flag ? SqlValue(std::int64_t{*flag ? 1 : 0}) : SqlValue();
}

// Each version's statements, applied in order to reach it. A version once
// released is never changed: a later one alters what it made.
std::vector<std::string> migration(int version, const std::string& identity) {
  // `identity` is the connection's text for the id column, so version 1 fits whichever database
  // the connection speaks to; versions without a case yield no statements.
  switch (version) {
    case 1:
      return {
          "CREATE TABLE history_calibrations ("
          " id " +
              identity +
              ","
              " started TEXT NOT NULL, ended TEXT NOT NULL, mode TEXT NOT NULL,"
              " outcome TEXT NOT NULL, error TEXT, serial TEXT, target_product_id TEXT,"
              " reference_product_id TEXT, station TEXT, operator TEXT, certificate TEXT,"
              " host TEXT NOT NULL, simulated INTEGER NOT NULL, range_index INTEGER,"
              " tolerance_counts DOUBLE PRECISION, decision TEXT, passed INTEGER,"
              " options TEXT NOT NULL, verdict TEXT NOT NULL, record_folder TEXT,"
              " report TEXT NOT NULL)",
          "CREATE TABLE history_channels ("
          " calibration_id BIGINT NOT NULL REFERENCES history_calibrations (id),"
          " channel INTEGER NOT NULL, selected INTEGER NOT NULL, file TEXT,"
          " upload_status BIGINT, sha256 TEXT, verdict TEXT, decision TEXT,"
          " as_found_largest_counts DOUBLE PRECISION, as_left_largest_counts DOUBLE PRECISION,"
          " PRIMARY KEY (calibration_id, channel))",
          "CREATE TABLE history_points ("
          " calibration_id BIGINT NOT NULL REFERENCES history_calibrations (id),"
          " channel INTEGER NOT NULL, phase TEXT NOT NULL, code INTEGER NOT NULL,"
          " mean_counts DOUBLE PRECISION, error_counts DOUBLE PRECISION,"
          " error_millivolts DOUBLE PRECISION, expanded_counts DOUBLE PRECISION)",
      };
    case 2:
      // A board's runs and a run's points are what every listing looks up.
      return {
          "CREATE INDEX history_calibrations_serial ON history_calibrations (serial, started)",
          "CREATE INDEX history_points_calibration ON history_points (calibration_id)",
      };
    default:
      return {};
  }
}

// A run's columns; without the report (a few hundred KiB a run) for what
// needs only the run's figures.
std::string calibrationColumns(bool withReport) {
  // NULL in place of the report keeps the column count at 22, so entryOf's positional reads stay
  // aligned; the report then reads back as "".
  return std::string(
             "id, started, ended, mode, outcome, error, serial, target_product_id,"
             " reference_product_id, station, operator, certificate, host, simulated, range_index,"
             " tolerance_counts, decision, passed, options, verdict, record_folder, ") +
         (withReport ? "report" : "NULL");
}

// Columns are read strictly in calibrationColumns' order; a row with fewer than 22 values makes
// row.at throw std::out_of_range. NOT NULL text columns fall back to "" and nullable ones stay
// optional.
HistoryEntry entryOf(const SqlRow& row) {
  HistoryEntry entry;
  std::size_t at = 0;
  const auto next = [&]() -> const SqlValue& { return row.at(at++); };
  entry.id = integerOf(next());
  entry.started = textOf(next()).value_or("");
  entry.ended = textOf(next()).value_or("");
  entry.mode = textOf(next()).value_or("");
  entry.outcome = textOf(next()).value_or("");
  entry.error = textOf(next());
  entry.serial = textOf(next());
  entry.targetProductId = textOf(next());
  entry.referenceProductId = textOf(next());
  entry.station = textOf(next());
  entry.operatorName = textOf(next());
  entry.certificate = textOf(next());
  entry.host = textOf(next()).value_or("");
  entry.simulated = integerOf(next()).value_or(0) != 0;
  entry.rangeIndex = integerOf(next());
  entry.toleranceCounts = numberOf(next());
  entry.decision = textOf(next());
  const auto passed = integerOf(next());
  // passed is left unset when the column is NULL, keeping a run with no pass/fail apart from one
  // that failed.
  if (passed) entry.passed = *passed != 0;
  entry.options = textOf(next()).value_or("");
  entry.verdict = textOf(next()).value_or("");
  entry.recordFolder = textOf(next());
  entry.report = textOf(next()).value_or("");
  return entry;
}

// Owns the connection for its whole life; every method goes through db_.
class SqlHistoryStore : public HistoryStore {
 public:
  SqlHistoryStore(std::unique_ptr<SqlConnection> connection, const HistoryOpenOptions& options)
      : db_(std::move(connection)) {
    // Runs before the object exists, so no query can meet an older schema than options.migrateTo;
    // a database already at or above that version is left as it is.
    migrate(options.migrateTo);
  }

  std::int64_t store(const HistoryEntry& entry,
                     const std::function<void()>& beforeCommit) override {
    // All of a run's rows go in together or not at all.
    db_->beginWrite();
    try {
      const std::int64_t id = insertCalibration(entry);
      insertChannels(id, entry);
      insertPoints(id, entry);
      // beforeCommit runs inside the open transaction, so if it throws, the run's rows are rolled
      // back and the exception reaches the caller.
      if (beforeCommit) beforeCommit();
      db_->commit();
      return id;
    } catch (...) {
      db_->rollback();
      throw;
    }
  }

  // The only read that loads the report and every point; ordering by started then id keeps runs
  // with the same start time in insertion order.
  std::vector<HistoryEntry> calibrationsOf(const std::string& serial) override {
    std::vector<HistoryEntry> entries;
    for (const auto& row :
         db_->query("SELECT " + calibrationColumns(true) +
                        " FROM history_calibrations WHERE serial = $1 ORDER BY started, id",
                    {serial})) {
      entries.push_back(entryOf(row));
    }
    readDetails(entries, true);
    return entries;
  }

  // Same runs as calibrationsOf, but without the report text or the points, only channels.
  std::vector<HistoryEntry> runsOf(const std::string& serial) override {
    std::vector<HistoryEntry> entries;
    for (const auto& row :
         db_->query("SELECT " + calibrationColumns(false) +
                        " FROM history_calibrations WHERE serial = $1 ORDER BY started, id",
                    {serial})) {
      entries.push_back(entryOf(row));
    }
    readDetails(entries, false);
    return entries;
  }

  // For each serial, the outer query keeps the run with the latest ended (the higher id on a tie);
  // the subquery adds the latest ended among completed calibration-mode runs, NULL when there is
  // none. Example: serial A has id 3, a completed calibration ended at T1, and id 5, a failure
  // ended later at T2; the board reads lastRun T2, lastOutcome the failure's, lastCompleted T1.
  // Runs without a serial are left out. MAX and ORDER BY compare text, so they follow time only
  // while every stamp shares one sortable format.
  std::vector<HistoryBoard> boards() override {
    std::vector<HistoryBoard> boards;
    // Each serial's last run, and the end of its last completed calibration.
    for (const auto& row : db_->query(
             "SELECT c.serial, (SELECT MAX(d.ended) FROM history_calibrations d"
             "  WHERE d.serial = c.serial AND d.outcome = $1 AND d.mode = $2),"
             " c.ended, c.outcome, c.station FROM history_calibrations c"
             " WHERE c.serial IS NOT NULL AND c.id = (SELECT e.id FROM history_calibrations e"
             "  WHERE e.serial = c.serial ORDER BY e.ended DESC, e.id DESC LIMIT 1)"
             " ORDER BY c.serial",
             {std::string("completed"), std::string("calibration")})) {
      boards.push_back({.serial = textOf(row.at(0)).value_or(""),
                        .lastCompleted = textOf(row.at(1)),
                        .lastRun = textOf(row.at(2)).value_or(""),
                        .lastOutcome = textOf(row.at(3)).value_or(""),
                        .station = textOf(row.at(4))});
    }
    return boards;
  }

  // Every outcome other than "completed" counts as a failure; `since` is compared as text with
  // started. Reports are loaded, points are not.
  std::vector<HistoryEntry> failures(const std::string& since) override {
    std::vector<HistoryEntry> entries;
    for (const auto& row : db_->query("SELECT " + calibrationColumns(true) +
                                          " FROM history_calibrations WHERE outcome <> $1"
                                          " AND started >= $2 ORDER BY started, id",
                                      {std::string("completed"), since})) {
      entries.push_back(entryOf(row));
    }
    readDetails(entries, false);
    return entries;
  }

  int schemaVersion() override { return version(); }

 private:
  // The run's row; its id.
  std::int64_t insertCalibration(const HistoryEntry& entry) {
    // The 21 values follow the column list one for one; RETURNING hands back the new row's id
    // without a second query.
    const auto rows = db_->query(
        "INSERT INTO history_calibrations (started, ended, mode, outcome, error, serial,"
        " target_product_id, reference_product_id, station, operator, certificate, host,"
        " simulated, range_index, tolerance_counts, decision, passed, options, verdict,"
        " record_folder, report) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12,"
        " $13, $14, $15, $16, $17, $18, $19, $20, $21) RETURNING id",
        {entry.started,
         entry.ended,
         entry.mode,
         entry.outcome,
         valueOf(entry.error),
         valueOf(entry.serial),
         valueOf(entry.targetProductId),
         valueOf(entry.referenceProductId),
         valueOf(entry.station),
         valueOf(entry.operatorName),
         valueOf(entry.certificate),
         entry.host,
         std::int64_t{entry.simulated ? 1 : 0},
         valueOf(entry.rangeIndex),
         valueOf(entry.toleranceCounts),
         valueOf(entry.decision),
         valueOf(entry.passed),
         entry.options,
         entry.verdict,
         valueOf(entry.recordFolder),
         entry.report});
    // No row or a non-integer id throws HistoryError, which store answers with a rollback.
    const auto id = rows.empty() ? std::nullopt : integerOf(rows.front().front());
    if (!id) throw HistoryError("the database gave the new calibration no id");
    return *id;
  }

  // The primary key (calibration_id, channel) makes a duplicate channel number within one entry
  // fail the insert, and with it the whole store.
  void insertChannels(std::int64_t id, const HistoryEntry& entry) {
    // Many rows to a statement: one round trip to a server for each
    // statement, not for each point.
    std::vector<std::vector<SqlValue>> channelRows;
    for (const auto& channel : entry.channels) {
      channelRows.push_back(
          {id, std::int64_t{channel.channel}, std::int64_t{channel.selected ? 1 : 0},
           valueOf(channel.file), valueOf(channel.uploadStatus), valueOf(channel.sha256),
           valueOf(channel.verdict), valueOf(channel.decision),
           valueOf(channel.asFoundLargestCounts), valueOf(channel.asLeftLargestCounts)});
    }
    insertRows(
        "INSERT INTO history_channels (calibration_id, channel, selected, file, upload_status,"
        " sha256, verdict, decision, as_found_largest_counts, as_left_largest_counts) VALUES ",
        channelRows);
  }

  // The phase goes in as the text "as left" or "as found"; readDetails treats any text but "as
  // left" as as-found.
  void insertPoints(std::int64_t id, const HistoryEntry& entry) {
    std::vector<std::vector<SqlValue>> pointRows;
    for (const auto& point : entry.points) {
      pointRows.push_back(
          {id, std::int64_t{point.channel}, std::string(point.asLeft ? "as left" : "as found"),
           std::int64_t{point.code}, valueOf(point.meanCounts), valueOf(point.errorCounts),
           valueOf(point.errorMillivolts), valueOf(point.expandedCounts)});
    }
    insertRows(
        "INSERT INTO history_points (calibration_id, channel, phase, code, mean_counts,"
        " error_counts, error_millivolts, expanded_counts) VALUES ",
        pointRows);
  }

  // `rows` in statements of at most 100 rows, each value a parameter: the
  // statement's text holds only "($1, $2, ...)".
  void insertRows(const std::string& insert, const std::vector<std::vector<SqlValue>>& rows) {
    constexpr std::size_t kRowsPerStatement = 100;
    for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
      const std::size_t last = std::min(rows.size(), first + kRowsPerStatement);
      std::string sql = insert;
      std::vector<SqlValue> parameters;
      for (std::size_t row = first; row < last; ++row) {
        sql += row == first ? "(" : ", (";
        for (std::size_t column = 0; column < rows[row].size(); ++column) {
          parameters.push_back(rows[row][column]);
          // Taking the count right after the push numbers placeholders from 1, matching the order
          // of `parameters`.
          sql += (column == 0 ? "$" : ", $") + std::to_string(parameters.size());
        }
        sql += ")";
      }
      db_->query(sql, parameters);
    }
  }

  // An empty history_schema gives a NULL maximum and a fresh database no rows at all; both count
  // as version 0.
  int version() {
    const auto rows = db_->query("SELECT MAX(version) FROM history_schema");
    return rows.empty() ? 0 : static_cast<int>(integerOf(rows.front().front()).value_or(0));
  }

  // Everything runs in one schema-change transaction, so a failing statement leaves the database
  // at its former version. Example: found 1, target 2 runs only version 2's index statements and
  // then records 2.
  void migrate(int target) {
    db_->beginSchemaChange();
    try {
      // Created first, so version() can be asked on a database that has never held a history.
      db_->query("CREATE TABLE IF NOT EXISTS history_schema (version INTEGER NOT NULL)");
      const int found = version();
      // A newer schema is refused before anything is altered, since its tables may differ from
      // what this code reads and writes.
      if (found > kHistorySchemaVersion) {
        throw HistoryError("its schema is version " + std::to_string(found) +
                           ", newer than this quorin-cal knows (" +
                           std::to_string(kHistorySchemaVersion) +
                           "): a newer quorin-cal wrote it; use that one");
      }
      for (int next = found + 1; next <= target; ++next) {
        for (const auto& statement : migration(next, db_->identityColumn())) {
          db_->query(statement);
        }
      }
      // The table keeps a single row; when target is not above found, nothing is rewritten.
      if (target > found) {
        db_->query("DELETE FROM history_schema");
        db_->query("INSERT INTO history_schema (version) VALUES ($1)", {std::int64_t{target}});
      }
      db_->commit();
    } catch (...) {
      db_->rollback();
      throw;
    }
  }

  // Issues one channel query per entry, plus one point query when withPoints is set; each entry
  // needs an id, which every row read by entryOf from these tables carries.
  void readDetails(std::vector<HistoryEntry>& entries, bool withPoints) {
    for (auto& entry : entries) {
      for (const auto& row :
           db_->query("SELECT channel, selected, file, upload_status, sha256, verdict, decision,"
                      " as_found_largest_counts, as_left_largest_counts FROM history_channels"
                      " WHERE calibration_id = $1 ORDER BY channel",
                      {*entry.id})) {
        entry.channels.push_back({.channel = static_cast<int>(integerOf(row.at(0)).value_or(0)),
                                  .selected = integerOf(row.at(1)).value_or(0) != 0,
                                  .file = textOf(row.at(2)),
                                  .uploadStatus = integerOf(row.at(3)),
                                  .sha256 = textOf(row.at(4)),
                                  .verdict = textOf(row.at(5)),
                                  .decision = textOf(row.at(6)),
                                  .asFoundLargestCounts = numberOf(row.at(7)),
                                  .asLeftLargestCounts = numberOf(row.at(8))});
      }
      if (!withPoints) continue;
      for (const auto& row :
           db_->query("SELECT channel, phase, code, mean_counts, error_counts, error_millivolts,"
                      " expanded_counts FROM history_points WHERE calibration_id = $1"
                      " ORDER BY channel, phase, code",
                      {*entry.id})) {
        // Points arrive grouped by channel, then phase as text, where "as found" sorts before "as
        // left", then by code.
        entry.points.push_back({.channel = static_cast<int>(integerOf(row.at(0)).value_or(0)),
                                .asLeft = textOf(row.at(1)) == "as left",
                                .code = static_cast<int>(integerOf(row.at(2)).value_or(0)),
                                .meanCounts = numberOf(row.at(3)),
                                .errorCounts = numberOf(row.at(4)),
                                .errorMillivolts = numberOf(row.at(5)),
                                .expandedCounts = numberOf(row.at(6))});
      }
    }
  }

  std::unique_ptr<SqlConnection> db_;
};

}  // namespace

// The store comes back already migrated; a migration or version error is thrown from here, and the
// connection is released with the half-built store.
std::unique_ptr<HistoryStore> makeSqlHistoryStore(std::unique_ptr<SqlConnection> connection,
                                                  const HistoryOpenOptions& options) {
  return std::make_unique<SqlHistoryStore>(std::move(connection), options);
}

}  // namespace history_detail

}  // namespace quorin::cli
