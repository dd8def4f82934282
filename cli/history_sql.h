// What the history's two back ends share: a connection that runs statements
// with bound parameters, and the store written once against it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/history_store.h"

namespace quorin::cli::history_detail {

// A value bound to a statement or read from a row. A server's rows come as
// text, the embedded file's as their own types; the readers below take both.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Statements are written with $1, $2 ... in the order they are bound.
  virtual std::vector<SqlRow> query(const std::string& sql,
                                    const std::vector<SqlValue>& parameters = {}) = 0;
  // Starts the transaction of a write, which other writers wait for.
  virtual void beginWrite() = 0;
  // Starts the transaction that checks and migrates the schema, one
  // program at a time.
  virtual void beginSchemaChange() { beginWrite(); }
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // The column definition of a table's generated key.
  virtual std::string identityColumn() const = 0;
};

std::unique_ptr<HistoryStore> makeSqlHistoryStore(std::unique_ptr<SqlConnection> connection,
                                                  const HistoryOpenOptions& options);

std::optional<std::string> textOf(const SqlValue& value);
std::optional<std::int64_t> integerOf(const SqlValue& value);
std::optional<double> numberOf(const SqlValue& value);

}  // namespace quorin::cli::history_detail
