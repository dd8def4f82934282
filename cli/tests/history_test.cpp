// The calibration history end to end: runs on the simulated bench stored in
// SQLite, the history command's drift, due dates and failures, a write that
// fails or is killed halfway, the schema's versions, and a real PostgreSQL
// server of the test's own with two stations writing at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/history_command.h"
#include "cli/history_store.h"
#include "cli/quorin_cal.h"
#include "cli/tests/cli_test_support.h"
#include "engine/testing/scratch_dir.h"

#ifdef QUORIN_HAVE_SQLITE
#include <sqlite3.h>
#endif
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorin::cli {
namespace {

using json = nlohmann::json;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;

using testing::quorinCal;
using testing::Ran;

// The fixtures of the runs and the server; a build without either (the
// Windows cross build) has only the option tests.
#if defined(QUORIN_HAVE_SQLITE) || (defined(QUORIN_HAVE_LIBPQ) && !defined(_WIN32))
void writeProfile(const std::string& file, int intervalDays = 365) {
  std::ofstream(file, std::ios::binary) << R"([lab]
name = "Northfield Calibration Laboratory"
address = "12 Foundry Lane, Northfield"
authoriser = "R. Okafor"

[station]
id = "NCL-03"
operator = "J. Marr"

[procedure]
id = "QP-AO-16"
version = "3.2"
interval_days = )" + std::to_string(intervalDays) +
                                               R"(

[reference]
model = "AD-16 reference board"
serial = "R-7731"
certificate = "NCL-C-2026-0417"
calibrated = 2019-03-02
due = 2099-03-02
gain_ppm = 30
offset_uv = 150
inl_counts = 2.5
)";
}

// A target whose channel 0 has drifted by `offsetVolts` since it was made.
void writeBench(const std::string& file, double offsetVolts) {
  std::ofstream(file, std::ios::binary)
      << json{{"seed", 7},
              {"boards",
               {{{"index", 0}, {"productId", "0x8040"}},
                {{"index", 1},
                 {"productId", "0x8060"},
                 {"channels",
                  {{{"gainError", 0.001}, {"offsetVolts", offsetVolts}},
                   {{"gainError", -0.002}, {"offsetVolts", -0.01}}}}}}}}
             .dump();
}

// One run of board SN-1 at the station, kept in `history` (none: no history).
Ran calibrate(const std::string& history, const std::string& record) {
  std::vector<std::string> args{"--simulate=bench.json",
                                "--channels",
                                "0-1",
                                "--as-found",
                                "--verify",
                                "--tolerance",
                                "2",
                                "--station",
                                "station.toml",
                                "--serial",
                                "SN-1",
                                "--record",
                                record};
  if (!history.empty()) args.insert(args.end(), {"--history", history});
  return quorinCal(args);
}

// The drift plot of a certificate: each channel's as-found errors, in the
// order of the runs, as its markers' titles give them.
std::map<int, std::vector<double>> plottedAsFound(const std::string& html) {
  std::map<int, std::vector<double>> plotted;
  const std::regex marker(R"(<title>channel (\d+), [^<]*: ([-+0-9.]+) counts</title>)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), marker);
       it != std::sregex_iterator(); ++it) {
    plotted[std::stoi((*it)[1])].push_back(std::stod((*it)[2]));
  }
  return plotted;
}

// One stored entry as a run would store it, from a real report with the
// identity and time changed.
HistoryEntry entryAt(const json& report, const std::string& serial, const std::string& ended,
                     const std::string& outcome = "completed") {
  nlohmann::ordered_json changed = nlohmann::ordered_json::parse(report.dump());
  changed["started"] = ended;
  changed["ended"] = ended;
  changed["outcome"] = outcome;
  changed["certificate"]["item"]["serial"] = serial;
  return historyEntryFromReport(changed, std::nullopt);
}
#endif

#ifdef QUORIN_HAVE_SQLITE

class HistoryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    writeProfile("station.toml");
    writeBench("bench.json", 0.012);
  }
  ScratchDir dir_;
};

// Three calibrations of a board whose channel 0 drifts by 3 mV (19.7 counts
// of the ±5 V range) between each: the history holds each run as its record
// says it, and the drift grows by that much from one to the next.
TEST_F(HistoryRun, ThreeRunsOfADriftingBoardShowTheirDrift) {
  for (int run = 0; run < 3; ++run) {
    writeBench("bench.json", 0.012 + 0.003 * run);
    const Ran ran = calibrate("h.sqlite", "rec" + std::to_string(run));
    ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
    EXPECT_EQ(ran.err, "");
  }
  const auto runs = openHistoryStore("h.sqlite")->calibrationsOf("SN-1");
  ASSERT_EQ(runs.size(), 3U);
  for (int run = 0; run < 3; ++run) {
    const json report = json::parse(readFile("rec" + std::to_string(run) + "/report.json"));
    const HistoryEntry& stored = runs[static_cast<std::size_t>(run)];
    EXPECT_EQ(stored.certificate, report["certificate"]["number"].get<std::string>());
    EXPECT_EQ(stored.station, "NCL-03");
    EXPECT_EQ(stored.operatorName, "J. Marr");
    EXPECT_EQ(stored.targetProductId, "0x8060");
    EXPECT_EQ(stored.referenceProductId, "0x8040");
    EXPECT_EQ(stored.recordFolder, "rec" + std::to_string(run));
    EXPECT_EQ(json::parse(stored.report), report) << "the history says what the record says";
    EXPECT_EQ(json::parse(stored.options), report["options"]);
    ASSERT_EQ(stored.channels.size(), 16U);
    EXPECT_EQ(stored.channels[0].sha256, report["channels"][0]["sha256"].get<std::string>());
    EXPECT_EQ(stored.channels[1].verdict, "pass");
    // Nine codes as found on the two channels calibrated, nine as left on
    // all 16 (the verification drives every channel), each with its expanded
    // uncertainty from the profile.
    EXPECT_EQ(stored.points.size(), (2U + 16U) * 9U);
    EXPECT_EQ(stored.points[0].expandedCounts,
              report["channels"][0]["asFound"]["points"][0]["uncertainty"]["expandedCounts"]
                  .get<double>());
  }

  const Ran listed = quorinCal({"history", "--history", "h.sqlite", "--serial", "SN-1", "--json"});
  ASSERT_EQ(listed.status, kExitCompleted) << listed.err;
  const json history = json::parse(listed.out);
  ASSERT_EQ(history["calibrations"].size(), 3U);
  ASSERT_EQ(history["drift"].size(), 2U);
  const auto driftOf = [&](std::size_t step, int channel) {
    for (const auto& entry : history["drift"][step]["channels"]) {
      if (entry["channel"] == channel) return entry["driftCounts"].get<double>();
    }
    ADD_FAILURE() << "no drift of channel " << channel;
    return 0.0;
  };
  EXPECT_NEAR(driftOf(1, 0) - driftOf(0, 0), 19.7, 1.5);
  EXPECT_NEAR(driftOf(1, 1) - driftOf(0, 1), 0.0, 1.5) << "channel 1 did not drift";
  EXPECT_EQ(history["drift"][1]["to"], runs[2].certificate.value());

  const Ran table = quorinCal({"history", "--history", "h.sqlite", "--serial", "SN-1"});
  EXPECT_EQ(table.status, kExitCompleted);
  EXPECT_NE(table.out.find("Drift from " + runs[1].certificate.value() + " to " +
                           runs[2].certificate.value()),
            std::string::npos)
      << table.out;

  const Ran unknown = quorinCal({"history", "--history", "h.sqlite", "--serial", "SN-9"});
  EXPECT_EQ(unknown.status, kExitHistoryListed);
  EXPECT_NE(unknown.err.find("no run of serial SN-9"), std::string::npos);

  // The certificates: the first knows no earlier run; the third plots the
  // as-found of all three, channel 0 climbing by the drift, channel 1 still.
  EXPECT_EQ(readFile("rec0/certificate.html").find("As-found error over time"), std::string::npos);
  const auto plotted = plottedAsFound(readFile("rec2/certificate.html"));
  ASSERT_EQ(plotted.size(), 2U) << "one line per channel calibrated";
  for (const auto& [channel, errors] : plotted) {
    ASSERT_EQ(errors.size(), 3U) << "channel " << channel;
    for (std::size_t run = 0; run < 3; ++run) {
      EXPECT_NEAR(
          errors[run],
          runs[run].channels[static_cast<std::size_t>(channel)].asFoundLargestCounts.value_or(0),
          0.005);
    }
  }
  EXPECT_NEAR(plotted.at(0)[2] - plotted.at(0)[0], 2 * 19.7, 3);
  EXPECT_NEAR(plotted.at(1)[2] - plotted.at(1)[0], 0.0, 3);
}

// Due dates from the profile's interval: a board calibrated today is listed
// within the interval and not before; a board past its due date, or one that
// never completed a calibration, is overdue.
TEST_F(HistoryRun, DueListsTheBoardsWithinTheIntervalAndTellsOverdue) {
  writeProfile("station.toml", 3);
  ASSERT_EQ(calibrate("h.sqlite", "rec").status, kExitCompleted);
  const auto due = [](int days) {
    return quorinCal({"history", "--history", "h.sqlite", "--due", std::to_string(days),
                      "--station", "station.toml", "--json"});
  };
  const Ran notYet = due(2);
  EXPECT_EQ(notYet.status, kExitCompleted) << notYet.err;
  EXPECT_EQ(json::parse(notYet.out)["boards"].size(), 0U);
  const Ran soon = due(3);
  EXPECT_EQ(soon.status, kExitHistoryListed) << soon.err;
  const json listed = json::parse(soon.out)["boards"];
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0]["serial"], "SN-1");
  EXPECT_EQ(listed[0]["daysLeft"], 3);
  EXPECT_EQ(listed[0]["overdue"], false);

  const json report = json::parse(readFile("rec/report.json"));
  {
    const auto store = openHistoryStore("h.sqlite");
    store->store(entryAt(report, "SN-2", "2020-01-01T10:00:00Z"));
    store->store(entryAt(report, "SN-3", "2020-01-01T10:00:00Z", "out of tolerance"));
  }
  const Ran late = due(0);
  EXPECT_EQ(late.status, kExitHistoryOverdue);
  const json boards = json::parse(late.out)["boards"];
  ASSERT_EQ(boards.size(), 2U);
  EXPECT_EQ(boards[0]["serial"], "SN-2");
  EXPECT_EQ(boards[0]["due"], "2020-01-04");
  EXPECT_EQ(boards[0]["overdue"], true);
  EXPECT_EQ(boards[1]["serial"], "SN-3");
  EXPECT_EQ(boards[1]["lastCalibrated"], nullptr);

  const Ran failed = quorinCal({"history", "--history", "h.sqlite", "--failed"});
  EXPECT_EQ(failed.status, kExitHistoryListed);
  EXPECT_NE(failed.out.find("SN-3"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("SN-2"), std::string::npos) << failed.out;
  const Ran since =
      quorinCal({"history", "--history", "h.sqlite", "--failed", "--since", "2021-01-01"});
  EXPECT_EQ(since.status, kExitCompleted) << since.out;
}

// A write that fails halfway (here a trigger refuses the points) leaves no
// half row, the record folder and report whole, and says so with status 4.
TEST_F(HistoryRun, AFailedWriteKeepsTheRecordAndLeavesNoHalfRow) {
  openHistoryStore("h.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("h.sqlite", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON history_points "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  const Ran ran = calibrate("h.sqlite", "rec");
  EXPECT_EQ(ran.status, kExitHistoryNotStored);
  EXPECT_NE(ran.err.find("the run was not stored in the history: The history database h.sqlite: "
                         "disk full"),
            std::string::npos)
      << ran.err;
  EXPECT_EQ(json::parse(readFile("rec/report.json"))["outcome"], "completed");
  EXPECT_TRUE(std::filesystem::exists("rec/certificate.html"));
  EXPECT_TRUE(openHistoryStore("h.sqlite")->calibrationsOf("SN-1").empty());
  EXPECT_TRUE(openHistoryStore("h.sqlite")->boards().empty()) << "no calibration row either";
}

// A database locked by another writer past the timeout is given up, and the
// writer that held it still commits.
TEST_F(HistoryRun, ADatabaseLockedPastTheTimeoutIsGivenUp) {
  ASSERT_EQ(calibrate("h.sqlite", "rec").status, kExitCompleted);
  const json report = json::parse(readFile("rec/report.json"));
  const auto holder = openHistoryStore("h.sqlite");
  const auto waiter = openHistoryStore("h.sqlite", {.lockTimeoutMs = 100});
  std::string refused;
  holder->store(entryAt(report, "SN-2", "2026-12-01T10:00:00Z"), [&] {
    try {
      waiter->store(entryAt(report, "SN-3", "2026-12-01T10:00:00Z"));
    } catch (const HistoryError& error) {
      refused = error.what();
    }
  });
  EXPECT_NE(refused.find("database is locked (another program held it past the timeout)"),
            std::string::npos)
      << refused;
  EXPECT_EQ(holder->calibrationsOf("SN-2").size(), 1U);
  EXPECT_TRUE(holder->calibrationsOf("SN-3").empty());
}

#ifndef _WIN32
// A process killed in the middle of its transaction leaves the database as it
// was: the rollback journal undoes the half write when it is next opened.
TEST_F(HistoryRun, AKillDuringTheWriteLeavesTheDatabaseAsItWas) {
  ASSERT_EQ(calibrate("h.sqlite", "rec").status, kExitCompleted);
  const json report = json::parse(readFile("rec/report.json"));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    try {
      openHistoryStore("h.sqlite")->store(entryAt(report, "SN-KILLED", "2026-12-01T10:00:00Z"), [] {
        ::kill(::getpid(), SIGKILL);
      });
    } catch (...) {
    }
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed before commit";
  EXPECT_TRUE(std::filesystem::exists("h.sqlite-journal")) << "the hot journal of the half write";
  const auto store = openHistoryStore("h.sqlite");
  EXPECT_TRUE(store->calibrationsOf("SN-KILLED").empty());
  EXPECT_EQ(store->calibrationsOf("SN-1").size(), 1U);
  store->store(entryAt(report, "SN-AFTER", "2026-12-02T10:00:00Z"));
  EXPECT_EQ(store->calibrationsOf("SN-AFTER").size(), 1U);
}
#endif

// An older database is migrated forward with its rows; a newer one is
// refused before any board is touched.
TEST_F(HistoryRun, TheSchemaIsMigratedForwardAndANewerOneRefused) {
  ASSERT_EQ(calibrate("h.sqlite", "rec").status, kExitCompleted);
  const json report = json::parse(readFile("rec/report.json"));
  {
    const auto first = openHistoryStore("v1.sqlite", {.migrateTo = 1});
    EXPECT_EQ(first->schemaVersion(), 1);
    first->store(entryAt(report, "SN-OLD", "2025-12-01T10:00:00Z"));
  }
  const auto migrated = openHistoryStore("v1.sqlite");
  EXPECT_EQ(migrated->schemaVersion(), kHistorySchemaVersion);
  EXPECT_EQ(migrated->calibrationsOf("SN-OLD").size(), 1U);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("h.sqlite", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE history_schema SET version = 99", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const Ran refused = calibrate("h.sqlite", "rec2");
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_NE(refused.err.find("its schema is version 99, newer than this quorin-cal knows (2)"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists("rec2"));
  EXPECT_EQ(refused.out, "");
}

#endif  // QUORIN_HAVE_SQLITE

TEST(HistoryOptions, RefusesWhatCannotBeUsed) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A build without the history (Windows) says so of --history first.
  const Case cases[] = {
      {.args = {"--simulate", "--history", "h.sqlite"},
       .message = historySupported() ? "add --serial" : "built without the calibration history"},
      {.args = {"history", "--history", "h.sqlite", "--serial", "S"},
       .message =
           historySupported() ? "no run of serial S" : "built without the calibration history"},
      {.args = {"history", "--serial", "S"}, .message = "history needs --history DB"},
      {.args = {"history", "--history", "h.sqlite"}, .message = "give one of --serial S"},
      {.args = {"history", "--history", "h.sqlite", "--due", "7"}, .message = "add --station"},
      {.args = {"history", "--history", "h.sqlite", "--due", "x", "--station"},
       .message = "--due: 'x' is not a number of days"},
      {.args = {"history", "--history", "h.sqlite", "--failed", "--since", "2026-13-01"},
       .message = "--since: '2026-13-01' is not a day"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const Ran ran = quorinCal(c.args);
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
    if (c.message == "no run of serial S") {
      EXPECT_EQ(ran.status, kExitHistoryListed) << "an empty history, made on first use";
      continue;
    }
    EXPECT_EQ(ran.status, kExitUsage) << c.args.back();
    EXPECT_FALSE(std::filesystem::exists("h.sqlite")) << ran.err;
  }
}

TEST(HistoryOptions, AServerPasswordOnTheCommandLineIsRefusedAndNeverRepeated) {
  if (!historySupported() || !historyServerSupported()) {
    GTEST_SKIP() << "this build has no PostgreSQL history";
  }
  ScratchDir dir;
  for (const std::string target :
       {"postgresql://cal:s3cret-pw@localhost/cal", "host=/tmp dbname=cal password=s3cret-pw"}) {
    const Ran ran = quorinCal({"--simulate", "--serial", "S", "--history", target});
    EXPECT_EQ(ran.status, kExitUsage);
    EXPECT_NE(ran.err.find("a password on the command line is visible"), std::string::npos)
        << ran.err;
    EXPECT_EQ((ran.out + ran.err).find("s3cret-pw"), std::string::npos);
  }
}

TEST(HistoryOptions, TellsAServerFromAFile) {
  EXPECT_TRUE(isHistoryServer("postgresql://db.lab/cal"));
  EXPECT_TRUE(isHistoryServer("postgres:///cal"));
  EXPECT_TRUE(isHistoryServer("host=/run/postgresql dbname=cal"));
  EXPECT_FALSE(isHistoryServer("history.sqlite"));
  EXPECT_FALSE(isHistoryServer("./dbname=x.sqlite"));
  EXPECT_FALSE(isHistoryServer("C:\\lab\\history.sqlite"));
}

#if defined(QUORIN_HAVE_LIBPQ) && !defined(_WIN32)

// A PostgreSQL server of the suite's own: a cluster in a temporary folder,
// listening on a Unix socket there and on no network address.
class HistoryServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path versions = "/usr/lib/postgresql";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(versions, error)) {
      if (std::filesystem::exists(entry.path() / "bin/initdb")) bin_ = entry.path() / "bin";
    }
    if (bin_.empty()) return;
    folder_ = std::filesystem::temp_directory_path() / ("quorin-pg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // The server refuses to run as root: it runs as the package's user then.
    std::string as;
    if (::geteuid() == 0) {
      as = "runuser -u postgres -- ";
      if (std::system(("chown postgres " + folder_.string()).c_str()) != 0) return;
    }
    const std::string data = (folder_ / "data").string();
    const std::string log = (folder_ / "initdb.log").string();
    // Written by the server's user, so not made beforehand.
    const std::string serverLog = (folder_ / "server.log").string();
    const std::string initdb = as + (bin_ / "initdb").string() + " -D " + data +
                               " -A trust -U quorin --no-sync --no-instructions > " + log + " 2>&1";
    if (std::system(initdb.c_str()) != 0) {
      failure_ = "initdb failed: " + readFile(log);
      return;
    }
    const std::string start = as + (bin_ / "pg_ctl").string() + " -D " + data + " -l " + serverLog +
                              " -w -o \"-k " + folder_.string() +
                              " -c listen_addresses='' -c fsync=off\" start > /dev/null 2>&1";
    if (std::system(start.c_str()) != 0) {
      failure_ = "the server did not start: " + readFile(serverLog);
      return;
    }
    started_ = true;
    as_ = as;
  }

  static void TearDownTestSuite() {
    if (started_) {
      const std::string stop = as_ + (bin_ / "pg_ctl").string() + " -D " +
                               (folder_ / "data").string() + " -m immediate stop > /dev/null 2>&1";
      static_cast<void>(std::system(stop.c_str()));
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  void SetUp() override {
    if (bin_.empty()) {
      GTEST_SKIP() << "PostgreSQL's server binaries (Debian's postgresql package) are not "
                      "installed: the server history tests are skipped";
    }
    ASSERT_TRUE(started_) << failure_;
    // A database of each test's own.
    static int made = 0;
    database_ = "cal" + std::to_string(++made);
    const std::string create =
        (bin_ / "createdb").string() + " -h " + folder_.string() + " -U quorin " + database_;
    ASSERT_EQ(std::system(create.c_str()), 0);
  }

  static std::string conninfo(const std::string& database) {
    return "host=" + folder_.string() + " user=quorin dbname=" + database;
  }

  static std::string uri(const std::string& database) {
    // The socket's folder as the URI's host, percent-encoded.
    std::string host;
    for (char c : folder_.string()) host += c == '/' ? std::string("%2F") : std::string(1, c);
    return "postgresql://quorin@" + host + "/" + database;
  }

  static inline std::filesystem::path bin_;
  static inline std::filesystem::path folder_;
  static inline std::string as_;
  static inline bool started_ = false;
  static inline std::string failure_;
  std::string database_;
};

// Two stations store their runs into one server at once, each opening the
// fresh database at the same moment (so both find no schema): every run is
// there once, and a run given the server's URI is read back from it.
TEST_F(HistoryServer, TwoStationsWritingAtOnceStoreEveryRecordOnce) {
  ScratchDir dir;
  writeProfile("station.toml");
  writeBench("bench.json", 0.012);
  const Ran ran = calibrate("", "rec");
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  const json report = json::parse(readFile("rec/report.json"));

  constexpr int kRunsEach = 25;
  std::atomic<int> ready{0};
  std::vector<std::string> failures(2);
  const auto station = [&](int which) {
    try {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      const auto store = openHistoryStore(conninfo(database_));
      for (int run = 0; run < kRunsEach; ++run) {
        HistoryEntry entry =
            entryAt(report, "B-" + std::to_string(which) + "-" + std::to_string(run),
                    "2026-12-01T10:00:00Z");
        entry.station = "ST-" + std::to_string(which);
        store->store(entry);
      }
    } catch (const std::exception& error) {
      failures[static_cast<std::size_t>(which)] = error.what();
    }
  };
  std::thread first(station, 0);
  std::thread second(station, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures, std::vector<std::string>(2));

  const Ran stored = calibrate(uri(database_), "rec2");
  ASSERT_EQ(stored.status, kExitCompleted) << stored.err;
  const auto store = openHistoryStore(conninfo(database_));
  const auto boards = store->boards();
  EXPECT_EQ(boards.size(), static_cast<std::size_t>(2 * kRunsEach + 1));
  for (int which = 0; which < 2; ++which) {
    for (int run = 0; run < kRunsEach; ++run) {
      const auto runs =
          store->calibrationsOf("B-" + std::to_string(which) + "-" + std::to_string(run));
      ASSERT_EQ(runs.size(), 1U);
      EXPECT_EQ(runs[0].station, "ST-" + std::to_string(which));
      EXPECT_EQ(runs[0].points.size(), (2U + 16U) * 9U);
    }
  }
  const Ran listed =
      quorinCal({"history", "--history", uri(database_), "--serial", "SN-1", "--json"});
  ASSERT_EQ(listed.status, kExitCompleted) << listed.err;
  EXPECT_EQ(json::parse(listed.out)["calibrations"][0]["certificate"],
            json::parse(readFile("rec2/report.json"))["certificate"]["number"]);

  // A second run of that board plots the first, read from the server.
  ASSERT_EQ(calibrate(uri(database_), "rec3").status, kExitCompleted);
  const auto plotted = plottedAsFound(readFile("rec3/certificate.html"));
  EXPECT_EQ(plotted.size(), 2U);
  for (const auto& [channel, errors] : plotted) EXPECT_EQ(errors.size(), 2U) << channel;
}

// The same refusals and rollbacks as the embedded file: a write that fails
// halfway leaves no row, a newer schema is refused.
TEST_F(HistoryServer, AFailedWriteLeavesNoRowAndANewerSchemaIsRefused) {
  ScratchDir dir;
  writeProfile("station.toml");
  writeBench("bench.json", 0.012);
  ASSERT_EQ(calibrate(conninfo(database_), "rec").status, kExitCompleted);
  const json report = json::parse(readFile("rec/report.json"));
  const auto psql = [&](const std::string& sql) {
    return std::system(((bin_ / "psql").string() + " -q -h " + folder_.string() + " -U quorin -d " +
                        database_ + " -c \"" + sql + "\" > /dev/null")
                           .c_str());
  };
  ASSERT_EQ(psql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                 "\\$\\$ BEGIN RAISE EXCEPTION 'disk full'; END \\$\\$; "
                 "CREATE TRIGGER refuse BEFORE INSERT ON history_points "
                 "FOR EACH ROW EXECUTE FUNCTION refuse()"),
            0);
  const Ran failed = calibrate(conninfo(database_), "rec2");
  EXPECT_EQ(failed.status, kExitHistoryNotStored);
  EXPECT_NE(failed.err.find("the run was not stored in the history: The history server: ERROR:  "
                            "disk full"),
            std::string::npos)
      << failed.err;
  EXPECT_TRUE(std::filesystem::exists("rec2/report.json"));
  EXPECT_EQ(openHistoryStore(conninfo(database_))->calibrationsOf("SN-1").size(), 1U);

  ASSERT_EQ(psql("UPDATE history_schema SET version = 99"), 0);
  const Ran refused = calibrate(conninfo(database_), "rec3");
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_NE(refused.err.find("its schema is version 99"), std::string::npos) << refused.err;
}

#endif

}  // namespace
}  // namespace quorin::cli
