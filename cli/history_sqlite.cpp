// The history in one SQLite file, through SQLite's C API: every value bound,
// none written into a statement's text.
#include "cli/history_sql.h"

#ifdef QUORIN_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace quorin::cli::history_detail {

#ifdef QUORIN_HAVE_SQLITE

namespace {

class SqliteConnection : public SqlConnection {
 public:
  // Opens read-write and creates the file when it is absent.
  SqliteConnection(const std::string& file, int lockTimeoutMs) : file_(file) {
    const int opened =
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) {
      // When open fails, a handle may still exist and carries the better message; without one, the
      // return code is turned into text.
      const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
      // A throwing constructor runs no destructor, so the handle is closed here before the throw.
      sqlite3_close(db_);
      db_ = nullptr;
      throw HistoryError("Cannot open the history database " + file + ": " + reason);
    }
    // Another station's write is waited for this long, then given up.
    sqlite3_busy_timeout(db_, lockTimeoutMs);
    // SQLite keeps foreign keys off per connection unless asked, so each new connection turns them
    // on.
    query("PRAGMA foreign_keys = ON", {});
  }
  ~SqliteConnection() override { sqlite3_close(db_); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Prepares the statement, binds value i to the name "$" followed by i + 1 (values {a, b} go to
  // $1 and $2), then steps through every row, converting each column by the type of its stored
  // value. Any failure throws HistoryError.
  std::vector<SqlRow> query(const std::string& sql,
                            const std::vector<SqlValue>& parameters) override {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail();
    // The statement is finalized on both exits: in the catch before rethrowing, and after the loop
    // on success.
    const auto finalize = [&] { sqlite3_finalize(statement); };
    std::vector<SqlRow> rows;
    try {
      for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string name = "$" + std::to_string(i + 1);
        const int index = sqlite3_bind_parameter_index(statement, name.c_str());
        // Index 0 means the statement names no such parameter, so an extra value is refused
        // instead of silently dropped.
        if (index == 0) throw HistoryError("statement has no parameter " + name);
        const SqlValue& value = parameters[i];
        int bound = SQLITE_OK;
        if (const auto* text = std::get_if<std::string>(&value)) {
          // SQLITE_TRANSIENT makes SQLite copy the text, which then need not outlive the call; the
          // explicit length keeps embedded zero bytes.
          bound = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                    SQLITE_TRANSIENT);
        } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
          bound = sqlite3_bind_int64(statement, index, *integer);
        } else if (const auto* number = std::get_if<double>(&value)) {
          bound = sqlite3_bind_double(statement, index, *number);
        } else {
          // The empty alternative binds SQL NULL.
          bound = sqlite3_bind_null(statement, index);
        }
        if (bound != SQLITE_OK) fail();
      }
      for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE) break;
        // Any other step result, such as BUSY after the timeout, goes to fail, which throws inside
        // the try so the statement is still finalized.
        if (step != SQLITE_ROW) fail();
        SqlRow row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
          // Types follow each stored value, not the column's declaration, so one column can give
          // different alternatives in different rows.
          switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
              row.emplace_back(std::int64_t{sqlite3_column_int64(statement, column)});
              break;
            case SQLITE_FLOAT:
              row.emplace_back(sqlite3_column_double(statement, column));
              break;
            case SQLITE_NULL:
              row.emplace_back();
              break;
            // Text and blobs both become std::string, with the byte count read after the text
            // pointer so it matches that form.
            default: {
              const auto* text =
                  reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
              row.emplace_back(std::string(
                  text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
            }
          }
        }
        rows.push_back(std::move(row));
      }
    } catch (...) {
      finalize();
      throw;
    }
    finalize();
    return rows;
  }

  // IMMEDIATE: the write lock is taken now, so two writers wait for each
  // other at the start instead of one failing at its first insert.
  void beginWrite() override { query("BEGIN IMMEDIATE", {}); }
  // Goes through query so a failed COMMIT throws HistoryError like any statement.
  void commit() override { query("COMMIT", {}); }
  void rollback() noexcept override {
    // ROLLBACK is only sent while a transaction is open, so calling this after a failed BEGIN or
    // after a commit does nothing; its result is ignored to stay noexcept.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // An INTEGER PRIMARY KEY column is the rowid, so SQLite assigns the key on insert.
  std::string identityColumn() const override { return "INTEGER PRIMARY KEY"; }

 private:
  // Reads the connection's last error, so it must be called right after the failing call, before
  // any other SQLite call replaces it.
  [[noreturn]] void fail() const {
    const int code = sqlite3_errcode(db_);
    std::string reason = sqlite3_errmsg(db_);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
      reason += " (another program held it past the timeout)";
    }
    throw HistoryError("The history database " + file_ + ": " + reason);
  }

  std::string file_;
  sqlite3* db_ = nullptr;
};

}  // namespace

// The lock timeout goes to the connection; the shared store gets the options for its schema
// migration.
std::unique_ptr<HistoryStore> openSqliteHistory(const std::string& file,
                                                const HistoryOpenOptions& options) {
  return makeSqlHistoryStore(std::make_unique<SqliteConnection>(file, options.lockTimeoutMs),
                             options);
}

#else

std::unique_ptr<HistoryStore> openSqliteHistory(const std::string& /*file*/,
                                                const HistoryOpenOptions& /*options*/) {
  // Without SQLite every open throws, matching historySupported returning false.
  throw HistoryError("this quorin-cal was built without the calibration history (SQLite)");
}

#endif

}  // namespace quorin::cli::history_detail

namespace quorin::cli {

bool historySupported() {
#ifdef QUORIN_HAVE_SQLITE
  return true;
#else
  return false;
#endif
}

}  // namespace quorin::cli
