// quorin-cal on a production line: the exit statuses a line routes a board
// on, the event stream, the target of several, the boards listed, and the
// progress line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/console_window.h"
#include "cli/exit_status.h"
#include "cli/progress_line.h"
#include "cli/quorin_cal.h"
#include "cli/tests/cli_test_support.h"
#include "cli/tests/readme_fields.h"
#include "engine/testing/manual_clock.h"
#include "engine/testing/scratch_dir.h"
#include "sim/simulated_bench.h"

namespace quorin::cli {
namespace {

using nlohmann::json;
using quorin::testing::ManualClock;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;
using sim::BenchDescription;
using sim::Operation;
using sim::SimulatedBench;
using sim::StatusFault;
using testing::DocumentedField;
using testing::documentedFields;
using testing::hasType;
using testing::lastLine;
using testing::onBench;
using testing::quorinCal;
using testing::Ran;

// Bench descriptions are looked up here by file name, as in kBenches + "two-targets.json", which
// the several-target and list tests pass to --simulate=.
const std::string kBenches = QUORIN_SOURCE_DIR "/sim/benches/";
// Read and edited into an overdue copy by RefusalsBeforeTheRun, and passed as is to --station in
// the "indeterminate" case.
const std::string kStation = QUORIN_SOURCE_DIR "/docs/station-example.toml";

// The run's first two scans, its two DACMultiDirect calls, the 16 identity loads.
constexpr std::uint64_t kRunScans = 2;
// Fault positions are counted from these: a drive fault on call kRunDrives + 5 (the 7th
// DACMultiDirect) falls past the run's own two drives, into --verify.
constexpr std::uint64_t kRunDrives = 2;
// DACSetChannelCal calls 1 to 16 are the identity loads, so a fault on call kIdentityLoads + 7
// (the 23rd) strikes the seventh call after them, among the table uploads.
constexpr std::uint64_t kIdentityLoads = 16;

// Every end of a run, with the design's status (unchanged without the
// option) and the line's (--exit-codes line): whose fault it was.
TEST(LineExitCodes, EveryEndRoutesOnWhoseFaultItWas) {
  // One end of a run, with every field defaulted so that a case names only what differs.
  // Designated initializers must follow the declaration order, so a new field's place here
  // constrains every case that sets it.
  struct Case {
    const char* name;
    std::vector<std::string> args = {};
    std::function<void(BenchDescription&)> describe = {};
    std::function<void(SimulatedBench&)> inject = {};
    // Handed to onBench; the "interrupted" case returns true, so the run is asked to stop.
    std::function<bool()> interrupt = {};
    // Runs inside the pass's scratch folder before the bench is built, so what it creates (the
    // Cal0.txt folder) is in the run's way and gone after the pass.
    std::function<void()> prepare = {};
    bool logLost = false;
    // design is the expected status without --exit-codes, line the one with --exit-codes line;
    // both default to 0, with outcome "completed".
    int design = 0;
    int line = 0;
    const char* outcome = "completed";
  };
  const Case cases[] = {
      {.name = "completed", .args = {"--verify", "--tolerance", "2"}},
      {.name = "channels missing: the target is not the product the line expects",
       .args = {"--channels", "0-15"},
       .describe =
           [](BenchDescription& d) {
             // A different product ID and 12 channels, while --channels 0-15 asks for 16, so the
             // run ends with "channels missing".
             d.boards[1].productId = 0x8062;
             d.boards[1].channels.resize(12);
           },
       .design = 1,
       .line = 1,
       .outcome = "channels missing"},
      {.name = "no target on the station",
       .describe = [](BenchDescription& d) { d.boards.pop_back(); },
       .design = 1,
       .line = 4,
       .outcome = "aborted"},
      {.name = "no reference on the station",
       .describe = [](BenchDescription& d) { d.boards.erase(d.boards.begin()); },
       .design = 1,
       .line = 4,
       .outcome = "aborted"},
      {.name = "no target at --target",
       .args = {"--target", "7"},
       .design = 1,
       .line = 4,
       .outcome = "aborted"},
      {.name = "no range",
       .args = {"--range", "-1"},
       .design = 1,
       .line = 2,
       .outcome = "no range"},
      {.name = "a ground offset that is no number",
       .args = {"--offset", "volts"},
       .design = 1,
       .line = 2,
       .outcome = "error"},
      {.name = "the reference's set-up failed",
       .inject =
           [](SimulatedBench& b) {
             // Fails the first ADC_SetCal call, the reference's set-up.
             b.injectFault(StatusFault::onCall(Operation::ADC_SetCal, 1, 5));
           },
       .design = 1,
       .line = 4,
       .outcome = "error"},
      {.name = "the target's range was not set",
       .inject =
           [](SimulatedBench& b) {
             // Fails the first DACSetBoardRange call, so the target's range is never set.
             b.injectFault(StatusFault::onCall(Operation::DACSetBoardRange, 1, 5));
           },
       .design = 1,
       .line = 1,
       .outcome = "error"},
      {.name = "an identity load failed",
       .inject =
           [](SimulatedBench& b) {
             // The third DACSetChannelCal call, which is still one of the 16 identity loads.
             b.injectFault(StatusFault::onCall(Operation::DACSetChannelCal, 3, 5));
           },
       .design = 1,
       .line = 1,
       .outcome = "error"},
      {.name = "the reference's scan failed: its zeros read as equal readings",
       .inject =
           [](SimulatedBench& b) {
             // The first ADC_GetScanV call, one of the run's own two scans.
             b.injectFault(StatusFault::onCall(Operation::ADC_GetScanV, 1, 9));
           },
       .design = 1,
       .line = 4,
       .outcome = "error"},
      {.name = "the target's outputs were not driven",
       .inject =
           [](SimulatedBench& b) {
             // The second DACMultiDirect call, still one of the run's own kRunDrives drives.
             b.injectFault(StatusFault::onCall(Operation::DACMultiDirect, 2, 9));
           },
       .design = 1,
       .line = 1,
       .outcome = "error"},
      {.name = "an output that does not move",
       .describe = [](BenchDescription& d) { d.boards[1].channels[3].connected = false; },
       .design = 1,
       .line = 1,
       .outcome = "error"},
      {.name = "a correction file that cannot be written",
       .prepare = [] { std::filesystem::create_directory("Cal0.txt"); },
       .design = 1,
       .line = 4,
       .outcome = "error"},
      {.name = "a table the target would not take",
       .inject =
           [](SimulatedBench& b) {
             // The 23rd DACSetChannelCal call: a table upload, so the outcome is "uploads failed"
             // instead of "error".
             b.injectFault(StatusFault::onCall(Operation::DACSetChannelCal, kIdentityLoads + 7, 6));
           },
       .design = 1,
       .line = 1,
       .outcome = "uploads failed"},
      {.name = "the as-found scan failed",
       .args = {"--as-found"},
       .inject =
           [](SimulatedBench& b) {
             // With --as-found the third scan is the one this case's name gives to the as-found
             // pass.
             b.injectFault(StatusFault::onCall(Operation::ADC_GetScanV, 3, 9));
           },
       .design = 1,
       .line = 4,
       .outcome = "error"},
      {.name = "the as-found drive failed",
       .args = {"--as-found"},
       .inject =
           [](SimulatedBench& b) {
             // Likewise the third drive, in the as-found pass.
             b.injectFault(StatusFault::onCall(Operation::DACMultiDirect, 3, 9));
           },
       .design = 1,
       .line = 1,
       .outcome = "error"},
      {.name = "not verified: the reference's scan",
       .args = {"--verify"},
       .inject =
           [](SimulatedBench& b) {
             // Scan 35, past the run's two scans, so it fails during verification and the outcome
             // is "not verified".
             b.injectFault(StatusFault::onCall(Operation::ADC_GetScanV, kRunScans + 33, 9));
           },
       .design = 1,
       .line = 4,
       .outcome = "not verified"},
      {.name = "not verified: the target's drive",
       .args = {"--verify"},
       .inject =
           [](SimulatedBench& b) {
             // Drive 7, past the run's two drives, so it fails during verification.
             b.injectFault(StatusFault::onCall(Operation::DACMultiDirect, kRunDrives + 5, 9));
           },
       .design = 1,
       .line = 1,
       .outcome = "not verified"},
      {.name = "out of tolerance",
       .args = {"--verify", "--tolerance", "2"},
       .describe = [](BenchDescription& d) { d.boards[1].channels[5].bowVolts = 0.01; },
       .design = 1,
       .line = 1,
       .outcome = "out of tolerance"},
      {.name = "indeterminate",
       .args = {"--channels", "0-3", "--verify", "--tolerance", "2", "--decision", "guarded",
                "--station", kStation, "--allow-overdue-reference"},
       .design = 3,
       .line = 3,
       .outcome = "indeterminate"},
      {.name = "interrupted",
       .interrupt = [] { return true; },
       .design = 130,
       .line = 130,
       .outcome = "interrupted"},
      {.name = "the log could not be written",
       .logLost = true,
       .design = 1,
       .line = 4,
       .outcome = "error"},
  };
  // Each case is run twice, once for each exit-status scheme, with the same bench and arguments.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool line : {false, true}) {
      // A fresh folder per pass, so the first pass's report.json, correction files or prepared
      // folder cannot affect the second.
      ScratchDir dir;
      if (c.prepare) c.prepare();
      BenchDescription description = sim::defaultBenchDescription();
      for (auto& board : description.boards) {
        // Boards with a product ID from 0x8060 up and no channels listed get 16, so that describe
        // can index channels[3] or channels[5] and resize them.
        if (board.productId >= 0x8060 && board.channels.empty()) board.channels.resize(16);
      }
      if (c.describe) c.describe(description);
      // Built only after describe has changed the description; faults are injected into the built
      // bench next.
      SimulatedBench bench(description);
      if (c.inject) c.inject(bench);
      std::vector<std::string> args = {"--simulate", "--report", "report.json"};
      // The scheme is put before the case's own arguments.
      if (line) args.insert(args.end(), {"--exit-codes", "line"});
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Ran ran = onBench(bench, args, {.interrupt = c.interrupt, .logLost = c.logLost});
      EXPECT_EQ(ran.status, line ? c.line : c.design) << (line ? "line: " : "design: ") << ran.err;
      // Every case, the refused and failed ones too, must still leave a parseable report.json with
      // an outcome.
      const json report = json::parse(readFile("report.json"));
      EXPECT_EQ(report["outcome"], c.outcome) << ran.err;
      // Only this case checks the wording: the message lists the indices that answered, and the
      // report's error repeats it exactly.
      if (std::string(c.name) == "no target at --target") {
        EXPECT_EQ(lastLine(ran.err),
                  "Aborted: no target board answered at device index 7; boards answered at 0 "
                  "(reference 0x8040), 1 (target 0x8060).");
        EXPECT_EQ(report["error"], lastLine(ran.err));
      }
    }
  }
}

// Before the run: a reference past its due date and a device library that is
// not there are the station's; everything else refused is the script's.
TEST(LineExitCodes, RefusalsBeforeTheRun) {
  ScratchDir dir;
  // The example station is read whole, and its calibration dates are replaced in the text.
  std::string overdue = readFile(kStation);
  // Calibrated and due a year apart, the year before last.
  for (const auto& [key, date] :
       {std::pair{"calibrated = ", "2019-01-01"}, {"due = ", "2020-01-01"}}) {
    // The key is searched at a line's start (after "\n"), so it cannot match as the tail of a
    // longer key; it cannot be on the file's first line either.
    const std::size_t at = overdue.find(std::string("\n") + key);
    ASSERT_NE(at, std::string::npos) << key;
    // at + 1 skips the newline and strlen(key) skips "calibrated = ", so the 10 characters
    // replaced are the old date, exactly as long as the new one.
    overdue.replace(at + 1 + std::strlen(key), 10, date);
  }
  quorin::testing::writeFile("overdue.toml", overdue);
  // An absolute path, because each case below runs in a scratch folder of its own where
  // "overdue.toml" is not.
  const std::string station = (dir.path() / "overdue.toml").string();
  struct Case {
    std::vector<std::string> args;
    // A refusal before the run is a usage error (2) under both schemes unless a case says
    // otherwise.
    int design = 2;
    int line = 2;
  };
  const Case cases[] = {
      {.args = {"--simulate", "--range", "7"}},
      {.args = {"--simulate=no-such-bench.json"}},
      {.args = {"--simulate", "--verify", "--tolerance", "2", "--station", station}, .line = 4},
      {.args = {"--library", "./no-such-library.so"}, .line = 4},
      {.args = {"--simulate", "--report", "."}},
  };
  for (const Case& c : cases) {
    for (const bool line : {false, true}) {
      std::vector<std::string> args = c.args;
      // Put in front, before all the case's arguments.
      if (line) args.insert(args.begin(), {"--exit-codes", "line"});
      ScratchDir caseDir;
      const Ran ran = quorinCal(args);
      // The last argument is enough to tell which case failed.
      EXPECT_EQ(ran.status, line ? c.line : c.design) << args.back() << ": " << ran.err;
      // A refused run must have written no correction file.
      EXPECT_FALSE(std::filesystem::exists("Cal0.txt"));
    }
  }
  // An unknown scheme name is itself a usage error.
  EXPECT_EQ(quorinCal({"--simulate", "--exit-codes", "lines"}).status, kExitUsage);
}

// --- The event stream ----------------------------------------------------

std::vector<json> streamLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Every line must be JSON; a bad one fails here and is skipped, so the checks on the others
    // still run.
    EXPECT_TRUE(json::accept(line)) << line;
    if (json::accept(line)) lines.push_back(json::parse(line));
  }
  return lines;
}

// Whole lines in order: seq 1, 2, 3..., a UTC time on each, "start" first
// with the format, "end" last and only there.
void expectWholeStream(const std::vector<json>& lines) {
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["type"], "start");
  EXPECT_EQ(lines.front()["format"], "quorin-events/1");
  EXPECT_EQ(lines.back()["type"], "end");
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // seq starts at 1 and has no gaps.
    EXPECT_EQ(lines[k]["seq"], k + 1);
    const std::string time = lines[k]["time"];
    // Every time has 24 characters and ends in Z.
    EXPECT_EQ(time.size(), 24u) << time;
    EXPECT_EQ(time.back(), 'Z');
    // Only the last line may be "end".
    if (k + 1 < lines.size()) {
      EXPECT_NE(lines[k]["type"], "end");
    }
  }
}

TEST(Events, OnStandardOutputWithTheLogOnStandardError) {
  ScratchDir dir;
  // "--events -" sends the stream to standard output, which moves the log to standard error.
  const Ran ran = quorinCal({"--simulate", "--events", "-", "--verify", "--tolerance", "2",
                             "--channels", "0-3", "--report", "report.json"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  const auto lines = streamLines(ran.out);
  expectWholeStream(lines);
  // The log, on standard error, as it is on standard output without it.
  EXPECT_EQ(ran.err.rfind("Simulated bench in use", 0), 0u) << ran.err;
  EXPECT_NE(ran.err.find("\nDone.\n"), std::string::npos);
  const json report = json::parse(readFile("report.json"));
  std::map<std::string, int> types;
  for (const json& line : lines) ++types[line["type"]];
  // With --channels 0-3, the per-channel events come four times each.
  EXPECT_EQ(types["identityLoad"], 4);
  EXPECT_EQ(types["readings"], 2);
  EXPECT_EQ(types["tableWritten"], 4);
  EXPECT_EQ(types["tableUploaded"], 4);
  EXPECT_EQ(types["verificationPoint"], 16 * 9);
  EXPECT_EQ(types["verdict"], 4);
  EXPECT_EQ(lines.back()["outcome"], report["outcome"]);
  EXPECT_EQ(lines.back()["exitStatus"], 0);
  // What the stream says of a channel is what the report says.
  for (const json& line : lines) {
    // The readings event whose code is 4096 must carry channel 2's count at index 2, equal to the
    // report's lowCounts.
    if (line["type"] == "readings" && line["code"] == 4096) {
      EXPECT_EQ(line["counts"][2], report["channels"][2]["lowCounts"]);
    }
    if (line["type"] == "verdict") {
      // A verdict names its channel by index into the report's channel list.
      const json& channel = report["channels"][line["channel"].get<std::size_t>()];
      EXPECT_EQ(line["verdict"], channel["verdict"]);
      EXPECT_EQ(line["largestErrorCounts"], channel["asLeft"]["largestErrorCounts"]);
    }
  }
}

TEST(Events, AFailedRunEndsTheStreamWithItsStatus) {
  ScratchDir dir;
  const std::string bench = kBenches + "reference-failing.json";
  const Ran ran = quorinCal(
      {"--simulate=" + bench, "--exit-codes", "line", "--events", "run.jsonl", "--quiet"});
  // A reference that fails is the station's fault under --exit-codes line.
  EXPECT_EQ(ran.status, kExitStationFailed) << ran.err;
  const auto lines = streamLines(readFile("run.jsonl"));
  expectWholeStream(lines);
  EXPECT_EQ(lines.back()["exitStatus"], kExitStationFailed);
  // The stream's last line carries the same message as the log's last line.
  EXPECT_EQ(lines.back()["error"], lastLine(ran.err));
  // A file that is refused leaves nothing behind and touches no board.
  EXPECT_EQ(quorinCal({"--simulate", "--events", "Cal3.txt"}).status, kExitUsage);
  std::filesystem::create_directory("folder");
  EXPECT_EQ(quorinCal({"--simulate", "--events", "folder"}).status, kExitUsage);
  EXPECT_EQ(quorinCal({"--simulate", "--events", "r.json", "--report", "r.json"}).status,
            kExitUsage);
  // None of the refused runs drove a board far enough to write a correction file.
  EXPECT_FALSE(std::filesystem::exists("Cal0.txt"));
}

// `object`'s fields under `prefix` ("boards.target"), each documented with
// its type, and each documented one of them there.
void checkEventFields(const json& object, const std::string& prefix,
                      const std::map<std::string, DocumentedField>& fields,
                      std::set<std::string>& seen) {
  // First pass: each required documented field whose parent is this prefix must be present. For
  // prefix "start", "start.format" is required, and "*.seq" too because "start" is a top-level
  // type; for "start.boards", "*.seq" is not.
  for (const auto& [name, field] : fields) {
    const std::size_t dot = name.rfind('.');
    // Names without a dot and optional fields are never required.
    if (dot == std::string::npos || field.optional) continue;
    const std::string parent = name.substr(0, dot);
    const std::string type = prefix.substr(0, prefix.find('.'));
    if (parent == prefix || (parent == "*" && prefix == type)) {
      EXPECT_TRUE(object.contains(name.substr(dot + 1))) << name << " is documented but missing";
    }
  }
  for (const auto& [key, value] : object.items()) {
    std::string path = prefix + "." + key;
    // At the top level a key not documented under its type falls back to the "*." entry shared by
    // all types; nested keys have no such fallback.
    if (!fields.count(path) && prefix.find('.') == std::string::npos) path = "*." + key;
    const auto documented = fields.find(path);
    if (documented == fields.end()) {
      ADD_FAILURE() << prefix + "." + key << " is in the stream but not in the README";
      continue;
    }
    // seen records the documented name that matched, "*.seq" and not "start.seq", so the final
    // check can find it.
    seen.insert(path);
    EXPECT_TRUE(hasType(value, documented->second.types)) << path << " is " << value.type_name();
    // Nested objects are checked under the longer prefix; arrays are checked for type only, not
    // walked.
    if (value.is_object()) checkEventFields(value, prefix + "." + key, fields, seen);
  }
}

TEST(Events, EveryFieldIsDocumentedAndEveryDocumentedFieldIsThere) {
  const auto fields = documentedFields("### Event stream");
  for (const char* path :
       {"*.seq", "*.type", "start.format", "readings.counts", "end.exitStatus"}) {
    EXPECT_TRUE(fields.count(path)) << path << ": the README's table was not read";
  }
  ScratchDir dir;
  std::set<std::string> seen;
  std::set<std::string> types;
  // Four runs chosen so that between them every event type and every required field appears: a
  // full record, a restore, a missing target and a drift bench.
  const std::vector<std::vector<std::string>> runs = {
      {"--simulate", "--as-found", "--verify", "--tolerance", "2", "--serial", "SN-1", "--record",
       "rec"},
      {"--simulate", "--restore", "rec", "--exit-codes", "line"},
      {"--simulate", "--target", "9", "--exit-codes", "line"},
      {"--simulate=" + kBenches + "warming.json", "--points", "5", "--max-drift", "1000"},
  };
  int n = 0;
  for (auto args : runs) {
    const std::string file = "events" + std::to_string(++n) + ".jsonl";
    args.insert(args.end(), {"--events", file});
    // The status is not checked: the missing-target run fails on purpose, and its stream must
    // still be whole.
    quorinCal(args);
    SCOPED_TRACE(file);
    const auto lines = streamLines(readFile(file));
    expectWholeStream(lines);
    for (const json& line : lines) {
      types.insert(line["type"]);
      checkEventFields(line, line["type"], fields, seen);
    }
  }
  // Every documented type must appear in some stream; "*" is not a type and is skipped.
  for (const auto& [name, field] : fields) {
    const std::string type = name.substr(0, name.find('.'));
    if (type != "*") {
      EXPECT_TRUE(types.count(type)) << type << " appears in no stream";
    }
    // Optional fields may be absent from all four streams.
    if (!field.optional) {
      EXPECT_TRUE(seen.count(name)) << name << " appears in no stream";
    }
  }
}

// --- Several targets, and the list of boards -------------------------------

TEST(Target, ChoosesOneOfSeveralAndTheDesignsRuleStays) {
  ScratchDir dir;
  const std::string bench = "--simulate=" + kBenches + "two-targets.json";
  // Without --target the highest index, as ever: here the board that is not
  // wired to the reference, whose outputs read 0 V.
  const Ran highest = quorinCal({bench, "--report", "highest.json"});
  // Without --target the highest index is chosen; reading the same value high and low ends the run
  // early.
  EXPECT_EQ(highest.status, kExitEndedEarly);
  EXPECT_EQ(lastLine(highest.err), "High and low readings were both 8000.0000 for channel 0.");
  EXPECT_EQ(json::parse(readFile("highest.json"))["boards"]["target"]["deviceIndex"], 5);
  // With --target 2 the wired board is calibrated, with its own 8 channels.
  ASSERT_EQ(quorinCal({bench, "--target", "2", "--report", "chosen.json"}).status, kExitCompleted);
  const json chosen = json::parse(readFile("chosen.json"));
  EXPECT_EQ(chosen["boards"]["target"]["deviceIndex"], 2);
  EXPECT_EQ(chosen["boards"]["target"]["channels"], 8);
  EXPECT_EQ(chosen["channels"].size(), 8u);
  // The reference's index is no target.
  const Ran reference = quorinCal({bench, "--target", "0", "--exit-codes", "line"});
  EXPECT_EQ(reference.status, kExitStationFailed);
  EXPECT_EQ(lastLine(reference.err),
            "Aborted: no target board answered at device index 0; boards answered at 0 "
            "(reference 0x8040), 2 (target 0x8064), 5 (target 0x8066).");
  for (const char* bad : {"32", "-1", "two", ""}) {
    // Each value is refused as a usage error before any board is touched.
    EXPECT_EQ(quorinCal({bench, "--target", bad}).status, kExitUsage) << bad;
  }
}

TEST(List, ListsTheBoardsThatAnswerAndTouchesNothing) {
  ScratchDir dir;
  const Ran ran = quorinCal({"--simulate=" + kBenches + "two-targets.json", "--list"});
  EXPECT_EQ(ran.status, kExitCompleted) << ran.err;
  // One row per board that answered, in index order; the reference shows no channels and the
  // targets show their own counts.
  EXPECT_EQ(ran.out, "Simulated bench from " + kBenches +
                         "two-targets.json in use: no real boards are connected.\n"
                         "index  product ID  kind       channels  A/D inputs\n"
                         "    0  0x8040      reference         -          16\n"
                         "    2  0x8064      target            8           2\n"
                         "    5  0x8066      target            4           2\n");
  // Listing wrote no file at all.
  EXPECT_TRUE(std::filesystem::is_empty("."));
  // A station without a target: listed, and said.
  quorin::testing::writeFile("reference-only.json",
                             R"({"boards": [{"index": 4, "productId": "0x8041"}]})");
  const Ran alone = quorinCal({"--simulate=reference-only.json", "--list"});
  // A station with only a reference still lists, but ends early, or as the station's fault under
  // the line scheme.
  EXPECT_EQ(alone.status, kExitEndedEarly);
  EXPECT_EQ(alone.err, "quorin-cal: no target board answers\n");
  EXPECT_EQ(quorinCal({"--simulate=reference-only.json", "--list", "--exit-codes", "line"}).status,
            kExitStationFailed);
  // --list cannot be combined with a run option.
  EXPECT_EQ(quorinCal({"--simulate", "--list", "--verify"}).status, kExitUsage);
}

// --- The progress line ---------------------------------------------------

// What a terminal shows of `text`: a carriage return goes back to the
// line's start, and what follows overwrites what was there.
std::vector<std::string> rendered(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  // For example "abc\rX\n" renders as the line "Xbc".
  for (const char c : text) {
    if (c == '\n') {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // A last unterminated line is kept only if something is left of it, so an erased progress line
  // adds no line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The log and the progress line on one terminal: every log line reads as it
// does without the progress line, which shows the step, the channel, the
// wait and the time left between them, and is gone at the end.
TEST(Progress, UpdatesInPlaceBetweenTheLogLines) {
  ScratchDir dir;
  std::ostringstream terminal;
  ManualClock clock;
  // Each counter read moves the clock forward by 1,000,000 ticks, so the run's waits pass without
  // real time.
  clock.stepPerCounterRead = 1'000'000;
  ProgressLine progress(terminal, clock, 2);
  ConsoleWindow window(terminal, RunInputs{});
  // The progress line steps aside before each log line and comes back after it; pump lets it
  // refresh during waits.
  window.beforeLine = [&] { progress.beforeLogLine(); };
  window.afterLine = [&] { progress.afterLogLine(); };
  window.onPump = [&] { progress.pump(); };
  SimulatedBench bench;
  ProgramState state;
  // Ticks per millisecond from the manual clock's frequency, so delays are measured on that clock.
  state.TicksPerMs = clock.performanceFrequency() / 1000;
  state.InterChannelDelay = 50;
  RunServices services{bench, window, clock};
  std::vector<std::string> seen;
  // Every step the run reaches is shown on the progress line.
  services.stepReached = [&](const RunStep& step) {
    progress.step(step);
    seen.push_back(terminal.str());
  };
  ASSERT_TRUE(GoButtonClick(state, services).completed());
  // finish must come after the run, to erase the progress line from the terminal.
  progress.finish();

  const std::string shown = terminal.str();
  std::vector<std::string> log;
  for (const auto& line : window.log()) log.push_back(line);
  // What the terminal shows must be exactly the window's log: the progress line leaves no visible
  // trace.
  EXPECT_EQ(rendered(shown), log);
  // Yet it was shown along the way: the step, the channel, the wait and the time left.
  for (const char* part : {"quorin-cal: loading 1-to-1, channel 3 of 16", ", waiting ", " left",
                           "measuring, code 2 of 2", "uploading, channel 16 of 16"}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace quorin::cli
