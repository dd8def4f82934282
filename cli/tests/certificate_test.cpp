// The certificate page: self-contained, its texts escaped, its plots drawn
// from what was measured; and rendered by a real browser, whose PDF carries
// the report's figures.
#include "record/certificate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "cli/quorin_cal.h"
#include "engine/testing/scratch_dir.h"

namespace quorin::cli {
namespace {

using quorin::testing::readFile;
using quorin::testing::ScratchDir;

// A run on the simulated bench with everything on: its record folder.
void recordASimulatedRun(const std::string& folder) {
  const std::vector<std::string> args = {"--simulate", "--as-found", "--verify", "--tolerance",
                                         "2",          "--record",   folder};
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(runQuorinCal(args, out, err), kExitCompleted) << err.str();
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(Certificate, IsOnePageWithNothingFetchedOrRun) {
  ScratchDir dir;
  recordASimulatedRun("rec");
  const std::string html = readFile("rec/certificate.html");
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(html.find("@page { size: A4;"), std::string::npos);
  for (const char* outside : {"<script", "javascript:", "http:", "https:", "//", "src=", "href=",
                              "url(", "@import", "<link", "<iframe", "<object", "<img"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(occurrences(html, "<svg"), 16u);
  EXPECT_NE(html.find("Simulated bench: no real boards were connected."), std::string::npos);
}

// The report's texts come from the command line and the system; on the page
// they are text, never markup.
TEST(Certificate, TheReportsTextsAreEscaped) {
  nlohmann::ordered_json report = {
      {"format", "quorin-report/1"},
      {"tool", "quorin-cal"},
      {"version", "1<2"},
      {"host", "<script>alert(1)</script>"},
      {"simulated", true},
      {"deviceLibrary", {{"benchFile", "a&b\".json"}}},
      {"error", "it's <b>bad</b>"},
      {"channels", nlohmann::ordered_json::array()},
  };
  const std::string html = certificateHtml(report);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("a&amp;b&quot;.json"), std::string::npos);
  EXPECT_NE(html.find("it&#39;s &lt;b&gt;bad&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("quorin-cal 1&lt;2"), std::string::npos);
}

TEST(Certificate, APlotDrawsWhatWasMeasuredAndTheBandOnlyWithATolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<PlotPoint> found = {{4096, 80}, {32768, 150}, {61440, 220}};
  const std::vector<PlotPoint> left = {
      {4096, 0.5}, {11264, 0.3}, {18432, nan}, {32768, -0.4}, {61440, 0.2}};
  const std::string withBand = errorPlotSvg(3, found, left, 2.0);
  EXPECT_NE(withBand.find("Channel 3: error against code"), std::string::npos);
  EXPECT_NE(withBand.find("tolerance &#177;2 counts"), std::string::npos);
  // A reading that is not a number breaks the as-left line in two and gets
  // no marker: one line as found, two as left.
  EXPECT_EQ(occurrences(withBand, "<polyline"), 3u);
  EXPECT_EQ(occurrences(withBand, "<circle"), 3u + 1u) << "three points and the legend's";
  EXPECT_EQ(occurrences(withBand, "width=\"4.4\""), 4u);
  // The scale reaches the next decade above the largest error: 1000 here.
  EXPECT_NE(withBand.find(">1000</text>"), std::string::npos);
  EXPECT_NE(withBand.find(">-1000</text>"), std::string::npos);

  const std::string withoutBand = errorPlotSvg(3, found, left, std::nullopt);
  EXPECT_EQ(withoutBand.find("tolerance"), std::string::npos);
  EXPECT_EQ(occurrences(withoutBand, "stroke-dasharray"), 0u);
  EXPECT_NE(errorPlotSvg(0, {}, {}, 1.0).find("not measured"), std::string::npos);
}

// The plot of the as-found over time comes with two calibrations that
// measured one; with fewer the page is as the run alone would write it.
TEST(Certificate, PlotsTheAsFoundOverTimeOnlyFromTwoCalibrationsThatMeasuredIt) {
  const nlohmann::ordered_json report = {{"channels", nlohmann::ordered_json::array()},
                                         {"certificate", {{"item", {{"serial", "SN<1>"}}}}}};
  const AsFoundRun march{.started = "2026-03-02T10:00:00Z",
                         .certificate = "NCL-1",
                         .largestErrorCounts = {{0, 12.5}, {3, -4}}};
  const AsFoundRun september{.started = "2026-09-01T09:00:00Z",
                             .certificate = "",
                             .largestErrorCounts = {{0, 31.25}, {3, -3.5}}};
  const AsFoundRun unmeasured{
      .started = "2026-06-01T09:00:00Z", .certificate = "NCL-2", .largestErrorCounts = {}};
  const AsFoundRun undated{
      .started = "yesterday", .certificate = "NCL-3", .largestErrorCounts = {{0, 1}}};
  struct Case {
    const char* name;
    std::vector<AsFoundRun> runs;
    std::size_t markers;  // per channel; 0: no section
    bool thisRunPlotted = true;
  };
  const Case cases[] = {
      {.name = "no history", .runs = {}, .markers = 0},
      {.name = "this run alone", .runs = {september}, .markers = 0},
      {.name = "an earlier run without an as-found", .runs = {unmeasured, september}, .markers = 0},
      {.name = "an earlier run of no readable time", .runs = {undated, september}, .markers = 0},
      {.name = "one earlier run", .runs = {march, september}, .markers = 2},
      {.name = "a run between without an as-found",
       .runs = {march, unmeasured, september},
       .markers = 2},
      {.name = "this run without an as-found",
       .runs = {march, september, unmeasured},
       .markers = 2,
       .thisRunPlotted = false},
  };
  const std::string alone = certificateHtml(report);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = certificateHtml(report, c.runs);
    if (c.markers == 0) {
      EXPECT_EQ(html, alone);
      continue;
    }
    EXPECT_NE(html.find("As-found error over time"), std::string::npos);
    EXPECT_NE(html.find("item SN&lt;1&gt;"), std::string::npos);
    EXPECT_NE(html.find("from 2026-03-02 to 2026-09-01"), std::string::npos);
    EXPECT_EQ(occurrences(html, "class=\"drift-channel\""), 2u) << "channels 0 and 3";
    EXPECT_EQ(occurrences(html, "<title>channel 0, "), c.markers);
    EXPECT_EQ(occurrences(html, "<title>channel 3, "), c.markers);
    EXPECT_NE(html.find("2026-03-02T10:00:00Z (NCL-1): +12.50 counts"), std::string::npos);
    EXPECT_NE(html.find("2026-09-01T09:00:00Z: -3.50 counts"), std::string::npos);
    EXPECT_EQ(html.find("this calibration</text>") != std::string::npos, c.thisRunPlotted);
    EXPECT_EQ(html.find("this calibration measured no as-found") == std::string::npos,
              c.thisRunPlotted);
    // The scale reaches the next 1, 2 or 5 above the largest error: 50 here.
    EXPECT_NE(html.find(">50</text>"), std::string::npos);
    EXPECT_NE(html.find(">-50</text>"), std::string::npos);
  }
}

// --- Rendered by a browser --------------------------------------------------

std::optional<std::filesystem::path> findProgram(const std::string& name) {
#ifdef _WIN32
  const char separator = ';';
#else
  const char separator = ':';
#endif
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, separator);) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::string shellQuoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

std::string collapseSpaces(const std::string& text) {
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

std::string fixed(const nlohmann::json& value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value.get<double>());
  return text;
}

std::string codeText(const nlohmann::json& code) {
  char text[32];
  std::snprintf(text, sizeof text, "%u (0x%04X)", code.get<unsigned>(), code.get<unsigned>());
  return text;
}

TEST(CertificateInABrowser, RendersToAPdfThatShowsTheReportsFiguresAndSixteenPlots) {
  const auto chromium = findProgram("chromium");
  if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/test installs it)";
  const auto pdftotext = findProgram("pdftotext");
  ASSERT_TRUE(pdftotext) << "pdftotext (poppler-utils) reads the rendering back; scripts/test "
                            "installs it";

  ScratchDir dir;
  recordASimulatedRun("rec");
  const auto page = std::filesystem::absolute("rec/certificate.html");
  const auto pdf = std::filesystem::absolute("certificate.pdf");
  // A browser of its own: a fresh profile, no network services, no sandbox
  // (the tests may run as root), and a limit in case it hangs.
  const std::string render =
      "timeout 180 " + shellQuoted(*chromium) +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --no-pdf-header-footer --user-data-dir=" +
      shellQuoted(std::filesystem::absolute("profile")) + " --print-to-pdf=" + shellQuoted(pdf) +
      " " + shellQuoted("file://" + page.string()) + " > chromium.log 2>&1";
  ASSERT_EQ(std::system(render.c_str()), 0) << readFile("chromium.log");
  ASSERT_EQ(readFile(pdf).rfind("%PDF-", 0), 0u) << "no PDF: " << readFile("chromium.log");
  ASSERT_EQ(
      std::system(
          (shellQuoted(*pdftotext) + " -layout " + shellQuoted(pdf) + " certificate.txt").c_str()),
      0);
  const std::string text = collapseSpaces(readFile("certificate.txt"));

  EXPECT_NE(text.find("Calibration certificate"), std::string::npos) << text;
  EXPECT_NE(text.find("Simulated bench: no real boards were connected."), std::string::npos);
  for (int ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(occurrences(text, "Channel " + std::to_string(ch) + ": error against code"), 1u)
        << "the plot of channel " << ch;
  }

  // Every figure on the page is the report's.
  const auto report = nlohmann::json::parse(readFile("rec/report.json"));
  for (const char* field : {"started", "ended", "host"}) {
    EXPECT_NE(text.find(report[field].get<std::string>()), std::string::npos) << field;
  }
  EXPECT_NE(text.find("0x8060 at device index 1, 16"), std::string::npos);
  EXPECT_NE(text.find("with A/D inputs"), std::string::npos);
  EXPECT_NE(text.find("0x8040 at device index 0, 16 inputs"), std::string::npos);
  EXPECT_NE(text.find("channels 0-15 within \u00b12 counts"), std::string::npos);
  for (const auto& channel : report["channels"]) {
    const int ch = channel["channel"];
    const auto& found = channel["asFound"];
    const auto& left = channel["asLeft"];
    const std::string row =
        " " + std::to_string(ch) + " yes " + fixed(found["largestErrorCounts"], 2) + " " +
        fixed(found["largestErrorMillivolts"], 3) + " " + codeText(found["largestErrorCode"]) +
        " " + fixed(left["largestErrorCounts"], 2) + " " +
        fixed(left["largestErrorMillivolts"], 3) + " " + codeText(left["largestErrorCode"]) + " " +
        channel["verdict"].get<std::string>() + " ";
    EXPECT_NE(text.find(row), std::string::npos) << "the row of channel " << ch << ":" << row;
    const std::string file = " " + std::to_string(ch) + " " + channel["file"].get<std::string>() +
                             " OK " + channel["sha256"].get<std::string>() + " ";
    EXPECT_NE(text.find(file), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace quorin::cli
