// Runs with a station profile, end to end on the simulated bench: the
// profile's refusals before anything is touched, the certificate number of a
// record, the uncertainty and the decision in the report and the exit status,
// and the certificate page rendered by a real browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/quorin_cal.h"
#include "cli/tests/cli_test_support.h"
#include "engine/testing/scratch_dir.h"
#include "record/certificate_items.h"

namespace quorin::cli {
namespace {

using json = nlohmann::json;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;

using testing::quorinCal;
using testing::Ran;

void writeProfile(const std::string& file, const std::string& due = "2099-03-02") {
  std::ofstream(file, std::ios::binary) << R"([lab]
name = "Northfield Calibration Laboratory"
address = "12 Foundry Lane, Northfield"
authoriser = "R. Okafor"

[station]
id = "NCL-03"
operator = "J. Marr"
temperature = 23.0
humidity = 45

[procedure]
id = "QP-AO-16"
version = "3.2"

[reference]
model = "AD-16 reference board"
serial = "R-7731"
certificate = "NCL-C-2026-0417"
calibrated = 2019-03-02
due = )" + due + R"(
gain_ppm = 30
offset_uv = 150
inl_counts = 2.5
)";
}

// Parses the whole file at once; text that is not JSON makes nlohmann throw, which fails the test.
json readJson(const std::string& file) {
  return json::parse(readFile(file));
}

// Lists only the folder's direct entries. A record folder therefore shows up as one name, and any
// file a refused run left behind breaks the set comparison.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The same profile is used twice: first without the allowance, where the run must stop before it
// writes anything, then with the allowance, where it must complete and record that the reference
// was overdue.
TEST(StationRun, AnOverdueReferenceIsRefusedBeforeAnythingIsTouched) {
  ScratchDir dir;
  writeProfile("station.toml", "2020-03-02");
  const Ran refused = quorinCal({"--simulate", "--verify", "--station", "station.toml", "--record",
                                 "rec", "--report", "run.json"});
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_NE(refused.err.find("was due for calibration on 2020-03-02"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  // The run asked for both a record folder and a report, yet only the profile remains, so the
  // refusal comes before either is created.
  EXPECT_EQ(namesIn("."), std::set<std::string>{"station.toml"}) << "no file, no record, no number";

  const Ran allowed = quorinCal({"--simulate", "--verify", "--station", "station.toml",
                                 "--allow-overdue-reference", "--record", "rec"});
  ASSERT_EQ(allowed.status, kExitCompleted) << allowed.err;
  const json reference = readJson("rec/report.json")["certificate"]["reference"];
  EXPECT_EQ(reference["overdue"], true);
  EXPECT_EQ(reference["overdueAllowed"], true);
  EXPECT_NE(readFile("rec/certificate.html").find("past its due date (2020-03-02)"),
            std::string::npos);
}

TEST(StationRun, AProfileThatCannotBeUsedIsAUsageErrorNamingKeyAndLine) {
  ScratchDir dir;
  writeProfile("station.toml");
  std::ofstream("station.toml", std::ios::app) << "gain_pmm = 3\n";
  const Ran ran = quorinCal({"--simulate", "--station=station.toml"});
  EXPECT_EQ(ran.status, kExitUsage);
  EXPECT_NE(ran.err.find("line 25: reference.gain_pmm is not a key"), std::string::npos) << ran.err;
  EXPECT_EQ(namesIn("."), std::set<std::string>{"station.toml"});
}

// The bench's as-left errors are about a count, and U with the reference's
// 2.5 counts of INL about 5: against 2 counts no conformity can be stated
// either way; against 0.01 % of the span (6.55 counts) every channel passes.
TEST(StationRun, TheGuardedRuleDecidesTheVerdictAndTheExitStatus) {
  ScratchDir dir;
  writeProfile("station.toml");
  const Ran tight =
      quorinCal({"--simulate", "--channels", "0-3", "--verify", "--tolerance", "2", "--decision",
                 "guarded", "--station", "station.toml", "--report", "tight.json"});
  // Indeterminate has its own exit status, distinct from both a completed run and one that ended
  // early.
  EXPECT_EQ(tight.status, kExitIndeterminate);
  EXPECT_NE(tight.err.find("Channels 0-3 are indeterminate against the tolerance of 2 counts"),
            std::string::npos)
      << tight.err;
  const json report = readJson("tight.json");
  EXPECT_EQ(report["verdict"]["decision"], "indeterminate");
  EXPECT_EQ(report["verdict"]["passed"], false);
  EXPECT_EQ(report["verdict"]["indeterminateChannels"], json({0, 1, 2, 3}));
  // The report's end is standard error's last line.
  EXPECT_EQ(report["outcome"], "indeterminate");
  // The report's error text must also appear on standard error, so both tell the same outcome.
  EXPECT_NE(tight.err.find(report["error"].get<std::string>()), std::string::npos);
  const json& channel = report["channels"][0];
  EXPECT_EQ(channel["decision"], "indeterminate");
  const json& u = channel["asLeft"]["points"][0]["uncertainty"];
  // With a coverage factor of 2 the expanded uncertainty is above 4 counts, which is already more
  // than twice the 2-count tolerance.
  EXPECT_GT(u["expandedCounts"].get<double>(), 4.0);
  EXPECT_EQ(u["coverageFactor"], 2.0);
  // The test uncertainty ratio is the tolerance divided by the largest expanded uncertainty of the
  // as-left points. For example, 2 counts against an expanded uncertainty of 5 counts gives 0.4.
  EXPECT_NEAR(channel["testUncertaintyRatio"].get<double>(),
              2.0 / channel["asLeft"]["largestExpandedCounts"].get<double>(), 1e-12);

  const Ran wide =
      quorinCal({"--simulate", "--channels", "0-3", "--verify", "--tolerance", "0.01%",
                 "--decision", "guarded", "--station", "station.toml", "--report", "wide.json"});
  EXPECT_EQ(wide.status, kExitCompleted) << wide.err;
  const json passed = readJson("wide.json");
  // A percentage tolerance is taken of the 65536-count span: 0.0001 x 65536 = 6.5536 counts. The
  // certificate still shows it in the unit the user gave.
  EXPECT_NEAR(passed["tolerance"].get<double>(), 6.5536, 1e-9);
  EXPECT_EQ(passed["certificate"]["tolerance"]["unit"], "%");
  EXPECT_EQ(passed["verdict"]["decision"], "pass");

  // The simple rule judges the error alone, as a run always did.
  const Ran simple = quorinCal({"--simulate", "--channels", "0-3", "--verify", "--tolerance", "2",
                                "--station", "station.toml", "--report", "simple.json"});
  // It uses the same 2-count tolerance that came out indeterminate above; the simple rule passes
  // because it ignores U.
  EXPECT_EQ(simple.status, kExitCompleted) << simple.err;
  EXPECT_EQ(readJson("simple.json")["verdict"]["decision"], "pass");
}

// Without a station profile the run still judges the error against the tolerance. It has no
// uncertainty to state, though, and takes no certificate number.
TEST(StationRun, WithoutAProfileTheRunSaysNoUncertaintyCanBeStated) {
  ScratchDir dir;
  const Ran ran = quorinCal({"--simulate", "--channels", "0", "--verify", "--tolerance", "0.3mV",
                             "--serial", "SN-4711", "--report", "run.json"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  EXPECT_NE(ran.out.find(kNoUncertaintyStatement), std::string::npos);
  const json report = readJson("run.json");
  // 0.3 mV on ±5 V: 0.0003 / 10 x 65536 counts.
  EXPECT_NEAR(report["tolerance"].get<double>(), 1.96608, 1e-9);
  EXPECT_EQ(report["certificate"]["uncertainty"]["stated"], false);
  EXPECT_EQ(report["certificate"]["item"]["serial"], "SN-4711");
  EXPECT_EQ(report["certificate"]["number"], nullptr);
  EXPECT_EQ(report["channels"][0]["asLeft"]["points"][0]["uncertainty"], nullptr);
  EXPECT_EQ(report["channels"][0]["decision"], "pass");
}

// A certificate number is the station id, then the issue date as YYYYMMDD, then a six-digit
// sequence. Both records sit in the same records folder, so they draw from one sequence.
TEST(StationRun, EachRecordGetsTheNextNumberOfItsRecordsFolder) {
  ScratchDir dir;
  writeProfile("station.toml");
  std::filesystem::create_directory("records");
  for (const char* folder : {"records/a", "records/b"}) {
    const Ran ran = quorinCal(
        {"--simulate", "--channels", "0", "--station", "station.toml", "--record", folder});
    ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  }
  const std::string today = readJson("records/a/report.json")["certificate"]["issued"];
  // Drops the dashes from an issue date in YYYY-MM-DD form by taking characters 0-3, 5-6 and 8-9.
  const std::string day = today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2);
  EXPECT_EQ(readJson("records/a/report.json")["certificate"]["number"],
            "NCL-03-" + day + "-000001");
  EXPECT_EQ(readJson("records/b/report.json")["certificate"]["number"],
            "NCL-03-" + day + "-000002");
  // A record that cannot be made takes no number.
  EXPECT_EQ(quorinCal({"--simulate", "--station", "station.toml", "--record", "records/a"}).status,
            kExitUsage);
  // The next successful record gets 000003, not 000004, so the run refused above used no number.
  const Ran next = quorinCal(
      {"--simulate", "--channels", "0", "--station", "station.toml", "--record", "records/c"});
  ASSERT_EQ(next.status, kExitCompleted) << next.err;
  EXPECT_EQ(readJson("records/c/report.json")["certificate"]["number"],
            "NCL-03-" + day + "-000003");
}

// --- Rendered by a browser --------------------------------------------------

std::optional<std::filesystem::path> findProgram(const std::string& name) {
  // Splits PATH on ':', the POSIX separator, and returns the first regular file with that name; it
  // does not check whether the file is executable. An unset PATH yields no folders, so the result
  // is nullopt.
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    // The error_code overload keeps a folder that cannot be read from throwing; that folder is
    // simply skipped.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes one character past each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(StationRunInABrowser, EveryPageCarriesTheNumberAndItsPlaceAndTheLastMarksTheEnd) {
  const auto chromium = findProgram("chromium");
  // A missing browser skips the test. A missing pdftotext below is a failure, since the rendering
  // could not be checked without it.
  if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/test installs it)";
  const auto pdftotext = findProgram("pdftotext");
  ASSERT_TRUE(pdftotext) << "pdftotext (poppler-utils) reads the rendering back";

  ScratchDir dir;
  writeProfile("station.toml");
  const Ran ran = quorinCal({"--simulate", "--as-found", "--verify", "--tolerance", "0.01%",
                             "--decision", "guarded", "--station", "station.toml", "--serial",
                             "SN-4711", "--customer", "Acme", "--record", "rec"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  const json report = readJson("rec/report.json");
  const std::string number = report["certificate"]["number"];
  const std::string html = readFile("rec/certificate.html");
  EXPECT_NE(html.find("<thead><tr><th class=\"n\">Channel</th>"), std::string::npos)
      << "header rows repeat after a page break";
  EXPECT_NE(html.find("fill-opacity=\"0.22\""), std::string::npos) << "the plots' U bands";

  const auto page = std::filesystem::absolute("rec/certificate.html");
  // The browser prints the page to PDF under a 180-second timeout. It uses its own profile folder
  // inside the scratch directory, and its output goes to a log that is shown if the command fails.
  // Paths are single-quoted so spaces survive the shell.
  const std::string render =
      "timeout 180 '" + chromium->string() +
      "' --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --no-pdf-header-footer --user-data-dir='" +
      std::filesystem::absolute("profile").string() + "' --print-to-pdf=certificate.pdf 'file://" +
      page.string() + "' > chromium.log 2>&1";
  ASSERT_EQ(std::system(render.c_str()), 0) << readFile("chromium.log");
  ASSERT_EQ(std::system(
                ("'" + pdftotext->string() + "' -layout certificate.pdf certificate.txt").c_str()),
            0);
  const std::string raw = readFile("certificate.txt");
  // Collapsing every run of whitespace to one space lets phrases that the layout splits across
  // lines or columns match. The raw text is kept because the form feeds that count pages live
  // there.
  const std::string text = std::regex_replace(raw, std::regex("\\s+"), " ");
  // pdftotext ends each page with a form feed.
  const std::size_t pages = occurrences(raw, "\f");
  // A certificate of at least two pages makes the per-page header check meaningful.
  ASSERT_GE(pages, 2u);
  // The head of every page: the number, then its place.
  for (std::size_t p = 1; p <= pages; ++p) {
    // Each page's header must appear exactly once, with the right page number and the same total.
    EXPECT_EQ(occurrences(text, "Certificate " + number + " Page " + std::to_string(p) + " of " +
                                    std::to_string(pages)),
              1u)
        << "page " << p << "\n"
        << text;
  }
  for (const std::string& shown :
       {std::string("Date of issue ") + report["certificate"]["issued"].get<std::string>(),
        std::string("SN-4711"), std::string("Operator J. Marr"),
        std::string("The results relate only to the item calibrated."),
        std::string("under certificate NCL-C-2026-0417"), std::string("Authorised by: R. Okafor"),
        std::string("Guarded acceptance (ILAC-G8"), std::string("Statement of conformity: pass"),
        std::string("23.0 °C, 45 %RH"), std::string("How it was obtained:")}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  // The end is marked, on the last page, after everything else.
  const std::size_t end = text.find("End of certificate " + number);
  ASSERT_NE(end, std::string::npos);
  // The last channel's plot caption must come before the end marker.
  EXPECT_LT(text.rfind("Channel 15: error against code"), end);
  // The text ends with a form feed, so searching back from size - 2 skips that final one and finds
  // the feed that opens the last page; the end marker must come after it.
  EXPECT_GT(raw.find("End of certificate"), raw.rfind("\f", raw.size() - 2));
}

}  // namespace
}  // namespace quorin::cli
