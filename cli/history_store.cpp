/*
 * Turns a run's final JSON report into a HistoryEntry and decides which back end opens a history
 * target. Report fields are read through slash-separated key paths that give none where a key is
 * missing or holds another type, so a report without a section still yields an entry with those
 * fields empty. Each channel is copied with its points: as-left points always, as-found points
 * only when measured before the 1-to-1 load. openHistoryStore checks server targets and sends them
 * to PostgreSQL, and treats every other target as a SQLite file.
 */
#include "cli/history_store.h"

#include <algorithm>
#include <string_view>

namespace quorin::cli {

namespace {

using Json = nlohmann::ordered_json;

// The value at a path of keys ("/verdict/passed"); none where a key is missing.
const Json* valueAt(const Json& object, std::string_view path) {
  // Each pass drops the leading "/" and takes the key up to the next "/": "/verdict/passed" looks
  // up "verdict", then "passed". An empty path returns the object itself; a path must start with
  // "/", since its first character is always dropped.
  const Json* value = &object;
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/"
    const std::string_view key = path.substr(0, path.find('/'));
    path.remove_prefix(key.size());
    // A key path that runs into an array, string or number gives none instead of throwing.
    if (!value->is_object()) return nullptr;
    const auto found = value->find(key);
    if (found == value->end()) return nullptr;
    value = &*found;
  }
  return value;
}

std::optional<std::string> textAt(const Json& object, std::string_view path) {
  const Json* value = valueAt(object, path);
  // The type is checked as well, so a number where text is expected reads as missing.
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

std::optional<double> numberAt(const Json& object, std::string_view path) {
  const Json* value = valueAt(object, path);
  // is_number also admits JSON integers, which come back as doubles.
  if (value && value->is_number()) return value->get<double>();
  return std::nullopt;
}

std::optional<std::int64_t> integerAt(const Json& object, std::string_view path) {
  const Json* value = valueAt(object, path);
  // Only an integer in the JSON counts: 3.0 written as a float gives none.
  if (value && value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// The as-found of a run without --as-found is the run's own readings on the
// 1-to-1 table: the board's raw error, not what its table left. Only a
// measured as-found tells the drift, so only it is kept as one.
bool measuredAsFound(const Json& measurement) {
  if (!measurement.is_object()) return false;
  const auto source = measurement.find("source");
  return source != measurement.end() && source->is_string() &&
         source->get<std::string>() == "measured before the 1-to-1 load";
}

// Fills entry.points from one measurement. As-left points are always taken; as-found ones only
// when measuredAsFound says they were measured, so a run's raw 1-to-1 readings are never stored as
// drift.
void addPoints(const Json& measurement, int channel, bool asLeft, HistoryEntry& entry) {
  if (!measurement.is_object() || !measurement.contains("points")) return;
  if (!asLeft && !measuredAsFound(measurement)) return;
  for (const auto& point : measurement.at("points")) {
    HistoryPoint stored;
    stored.channel = channel;
    stored.asLeft = asLeft;
    // A point without a code is stored with code 0.
    stored.code = static_cast<int>(integerAt(point, "/code").value_or(0));
    stored.meanCounts = numberAt(point, "/meanCounts");
    stored.errorCounts = numberAt(point, "/errorCounts");
    stored.errorMillivolts = numberAt(point, "/errorMillivolts");
    stored.expandedCounts = numberAt(point, "/uncertainty/expandedCounts");
    entry.points.push_back(stored);
  }
}

}  // namespace

HistoryEntry historyEntryFromReport(const nlohmann::ordered_json& report,
                                    const std::optional<std::string>& recordFolder) {
  HistoryEntry entry;
  // Missing required texts become empty strings rather than making the entry fail.
  entry.started = textAt(report, "/started").value_or("");
  entry.ended = textAt(report, "/ended").value_or("");
  entry.mode = textAt(report, "/mode").value_or("");
  entry.outcome = textAt(report, "/outcome").value_or("");
  entry.error = textAt(report, "/error");
  entry.serial = textAt(report, "/certificate/item/serial");
  entry.targetProductId = textAt(report, "/boards/target/productId");
  entry.referenceProductId = textAt(report, "/boards/reference/productId");
  entry.station = textAt(report, "/certificate/station");
  entry.operatorName = textAt(report, "/certificate/operator");
  entry.certificate = textAt(report, "/certificate/number");
  entry.host = textAt(report, "/host").value_or("");
  entry.simulated = report.value("simulated", false);
  entry.rangeIndex = integerAt(report, "/range/index");
  entry.toleranceCounts = numberAt(report, "/tolerance");
  entry.decision = textAt(report, "/verdict/decision");
  // passed stays empty unless the verdict holds a real boolean; null or absent leaves it unset.
  if (const Json* passed = valueAt(report, "/verdict/passed"); passed && passed->is_boolean()) {
    entry.passed = passed->get<bool>();
  }
  // Kept as compact JSON text; a report without the key stores the literal text "null".
  entry.options = report.contains("options") ? report.at("options").dump() : "null";
  entry.verdict = report.contains("verdict") ? report.at("verdict").dump() : "null";
  entry.recordFolder = recordFolder;
  // The stored report is pretty-printed with two-space indent and ends in a newline.
  entry.report = report.dump(2) + '\n';
  // A missing or non-array "channels" gives an entry with no channels and no points.
  if (report.contains("channels") && report.at("channels").is_array()) {
    for (const auto& channel : report.at("channels")) {
      HistoryChannel stored;
      stored.channel = static_cast<int>(integerAt(channel, "/channel").value_or(0));
      stored.selected = channel.value("selected", false);
      stored.file = textAt(channel, "/file");
      stored.uploadStatus = integerAt(channel, "/uploadStatus");
      stored.sha256 = textAt(channel, "/sha256");
      stored.verdict = textAt(channel, "/verdict");
      stored.decision = textAt(channel, "/decision");
      // The largest as-found error follows the same rule as the points: kept only for a measured
      // as-found.
      if (channel.contains("asFound") && measuredAsFound(channel.at("asFound"))) {
        stored.asFoundLargestCounts = numberAt(channel, "/asFound/largestErrorCounts");
      }
      stored.asLeftLargestCounts = numberAt(channel, "/asLeft/largestErrorCounts");
      // Points carry the channel's number, not its position, to link them to this channel.
      entry.channels.push_back(stored);
      if (channel.contains("asFound")) {
        addPoints(channel.at("asFound"), stored.channel, false, entry);
      }
      if (channel.contains("asLeft")) addPoints(channel.at("asLeft"), stored.channel, true, entry);
    }
  }
  return entry;
}

// URI prefixes are tried first. Otherwise everything before the first "=" must be lowercase
// letters or "_": "host=/run/db dbname=cal" gives "host", a server; "C:/data/h.db" has no "=" and
// "my-file=1.db" has "-", so both are files; "=x" is refused.
bool isHistoryServer(const std::string& target) {
  if (target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0) return true;
  // A connection string starts with a keyword and "=": "host=... dbname=...".
  const auto equals = target.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(equals),
                     [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::unique_ptr<HistoryStore> openHistoryStore(const std::string& target,
                                               const HistoryOpenOptions& options) {
  // The target is checked for a password before any connection is tried.
  if (isHistoryServer(target)) {
    checkHistoryTarget(target);
    return history_detail::openPostgresHistory(target, options);
  }
  // Every target not recognised as a server is taken as a SQLite file path.
  return history_detail::openSqliteHistory(target, options);
}

}  // namespace quorin::cli
