/*
 * GoogleTest cases for the command-line parser, parseRange, parseChannels and the help text. Each
 * test parses argument vectors and checks the CalOptions fields or the std::optional results.
 * Refusals are checked as thrown UsageError, and expectRefusedAndInHelp also checks that each
 * option named is documented by helpText. They pin down defaults, accepted spellings, value ranges
 * and which options exclude one another.
 */
#include "cli/cal_options.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/calibration_run.h"

namespace quorin::cli {
namespace {

// Takes the vector by value so brace lists of literals can be passed directly.
CalOptions parse(std::vector<std::string> args) {
  return parseOptions(args);
}

// Each argument list is refused as misuse, and each option is in --help.
void expectRefusedAndInHelp(const std::vector<std::vector<std::string>>& unusable,
                            std::initializer_list<const char*> documented) {
  // The joined argument text is attached to a failure, so a report shows which command line was
  // wrongly accepted.
  for (const auto& args : unusable) {
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    EXPECT_THROW(parseOptions(args), UsageError) << line;
  }
  for (const char* option : documented) {
    EXPECT_NE(helpText().find(option), std::string::npos) << option;
  }
}

// Builds the 16-entry channel mask a parser returns; an empty list gives all false.
std::array<bool, 16> channelSet(std::initializer_list<int> channels) {
  std::array<bool, 16> set{};
  for (const int ch : channels) set[static_cast<std::size_t>(ch)] = true;
  return set;
}

TEST(CalOptions, DefaultsAreTheWindowsDesign) {
  // An empty command line gives the defaults: range index 1, all sixteen channels, no delay, and
  // the boards library.
  const CalOptions options = parse({});
  EXPECT_EQ(options.range, 1);
  EXPECT_FALSE(options.offset);
  EXPECT_EQ(options.channels, channelSet({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(options.delayMs, 0);
  EXPECT_FALSE(options.verify || options.help || options.reportFile);
  // The boards themselves, through the board maker's library: a script that
  // forgets to choose never calibrates a simulation by mistake.
  EXPECT_EQ(options.library.kind, DeviceLibraryChoice::Kind::Boards);
}

TEST(CalOptions, EveryOptionIsRead) {
  const CalOptions options =
      parse({"--simulate=b.json", "--range", "0-10V", "--offset=-0.01", "--channels", "0-3,7",
             "--delay", "250", "--verify", "--report", "r.json"});
  EXPECT_EQ(options.library.kind, DeviceLibraryChoice::Kind::SimulatedBench);
  EXPECT_EQ(options.library.path, "b.json");
  EXPECT_EQ(options.range, 2);
  EXPECT_EQ(options.offset, "-0.01");
  EXPECT_EQ(options.channels, channelSet({0, 1, 2, 3, 7}));
  EXPECT_EQ(options.delayMs, 250);
  EXPECT_TRUE(options.verify);
  EXPECT_EQ(options.reportFile, "r.json");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--library", "/opt/lib.so"},
                                                                {"--library=/opt/lib.so"}}) {
    const CalOptions library = parse(args);
    EXPECT_EQ(library.library.kind, DeviceLibraryChoice::Kind::File);
    EXPECT_EQ(library.library.path, "/opt/lib.so");
  }
  // A bare --simulate selects the built-in bench with an empty path, and the next option is read
  // as an option.
  const CalOptions builtIn = parse({"--simulate", "--verify"});
  EXPECT_EQ(builtIn.library.kind, DeviceLibraryChoice::Kind::SimulatedBench);
  EXPECT_EQ(builtIn.library.path, "");
  EXPECT_TRUE(builtIn.verify) << "--simulate takes no argument of its own";
  EXPECT_TRUE(parse({"--help"}).help);
  // An offset that looks like an option is still the offset.
  EXPECT_EQ(parse({"--offset", "-1"}).offset, "-1");
}

TEST(CalOptions, RangesByIndexOrCaption) {
  const std::pair<const char*, int> cases[] = {
      {"-1", -1},
      {"0", 0},
      {"3", 3},
      {"0-5V", 0},
      {"\xC2\xB1"
       "5V",
       1},
      {"+-5V", 1},
      {"0-10V", 2},
      {"\xC2\xB1"
       "10V",
       3},
      {"+-10V", 3},
      {"\xB1"
       "10V",
       3},
  };
  // Captions and indexes map to the same index, and the multi-byte and single-byte spellings of
  // the ± sign and the "+-" form all give the same index.
  for (const auto& [text, index] : cases) EXPECT_EQ(parseRange(text), index) << text;
  // Matching is exact: lower-case units, a leading space, a decimal index and indexes outside -1
  // to 3 are all refused.
  for (const char* text : {"4", "-2", "", "5V", "1.0", "0-5v", " 1"}) {
    EXPECT_FALSE(parseRange(text)) << text;
  }
}

TEST(CalOptions, ChannelLists) {
  EXPECT_EQ(parseChannels("none"), channelSet({}));
  EXPECT_EQ(parseChannels("all"),
            channelSet({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(parseChannels("5"), channelSet({5}));
  EXPECT_EQ(parseChannels("0-3,7"), channelSet({0, 1, 2, 3, 7}));
  // Duplicates and overlapping ranges merge into one set, and a one-channel range such as "2-2" is
  // allowed.
  EXPECT_EQ(parseChannels("15,14-15,2-2"), channelSet({2, 14, 15}));
  // Reversed ranges, empty items, spaces and channel 16 are refused rather than clipped.
  for (const char* text : {"", "16", "-1", "3-1", "1,", ",1", "a", "1-", "0-16", "1 2", "1,,2"}) {
    EXPECT_FALSE(parseChannels(text)) << text;
  }
}

TEST(CalOptions, UnusableCommandLinesAreUsageErrors) {
  // Each case is a missing value, a value out of range or in the wrong form, an unknown option, a
  // positional argument, or two conflicting library choices.
  const std::vector<std::vector<std::string>> cases = {
      {"--range"},         {"--range", "7"},
      {"--channels", "x"}, {"--delay", "-5"},
      {"--delay", "1.5"},  {"--delay", "99999999999"},
      {"--frobnicate"},    {"positional"},
      {"--verify=yes"},    {"--simulate", "--library", "b"},
      {"--report"},        {"--library="},
      {"--simulate="},     {"--library", "a", "--library", "b"},
      {"--bench", "a"},
  };
  for (const auto& args : cases) {
    EXPECT_THROW(parseOptions(args), UsageError) << args.front();
  }
}

TEST(CalOptions, TheRecordsOptions) {
  const CalOptions options =
      parse({"--as-found", "--verify", "--tolerance", "1.5", "--record", "rec", "--restore=old"});
  EXPECT_TRUE(options.asFound);
  EXPECT_EQ(options.tolerance, 1.5);
  EXPECT_EQ(options.recordFolder, "rec");
  EXPECT_EQ(options.restoreFolder, "old");
  EXPECT_TRUE(parse({"--identity", "--channels", "3"}).identity);
  // Each of these options is absent unless given.
  EXPECT_FALSE(parse({}).asFound || parse({}).tolerance || parse({}).recordFolder ||
               parse({}).restoreFolder || parse({}).identity);

  const std::vector<std::vector<std::string>> unusable = {
      // A tolerance judges the verification, and is a number of counts above 0.
      {"--tolerance", "2"},
      {"--verify", "--tolerance", "0"},
      {"--verify", "--tolerance", "-1"},
      {"--verify", "--tolerance", "abc"},
      {"--verify", "--tolerance", "inf"},
      {"--verify", "--tolerance", "nan"},
      {"--verify", "--tolerance", "2,5"},
      {"--verify", "--tolerance", "1e999"},
      {"--verify", "--tolerance"},
      {"--record"},
      {"--record="},
      {"--restore="},
      {"--as-found=yes"},
      // One way of loading tables, on the record's own range and offset.
      {"--restore", "a", "--identity"},
      {"--restore", "a", "--range", "2"},
      {"--restore", "a", "--offset", "0.1"},
  };
  expectRefusedAndInHelp(unusable,
                         {"--as-found", "--tolerance", "--record", "--restore", "--identity"});
}

TEST(CalOptions, TheCertificatesOptions) {
  const CalOptions options =
      parse({"--verify", "--tolerance", "0.3mV", "--station", "s.toml", "--serial", "SN 4711",
             "--operator", "J. Marr", "--customer", "Acme", "--temperature", "-2.5", "--humidity",
             "40", "--decision", "guarded", "--allow-overdue-reference"});
  EXPECT_EQ(options.stationFile, "s.toml");
  EXPECT_FALSE(options.stationDefault);
  EXPECT_EQ(options.serial, "SN 4711");
  EXPECT_EQ(options.operatorName, "J. Marr");
  EXPECT_EQ(options.customer, "Acme");
  EXPECT_EQ(options.temperatureCelsius, -2.5);
  EXPECT_EQ(options.humidityPercent, 40);
  EXPECT_EQ(options.decision, DecisionRule::Guarded);
  EXPECT_TRUE(options.allowOverdueReference);
  // A tolerance in mV waits for the range to be counted; one in counts is taken as it was.
  EXPECT_FALSE(options.tolerance);
  ASSERT_TRUE(options.toleranceGiven);
  EXPECT_EQ(options.toleranceGiven->unit, ToleranceUnit::Millivolts);
  EXPECT_TRUE(certificateOptionsGiven(options));
  // When --tolerance is given twice the last one is used, so a counts value after a percentage
  // sets tolerance directly.
  EXPECT_EQ(parse({"--verify", "--tolerance", "0.01%", "--tolerance", "2"}).tolerance, 2.0);

  // --station alone: the default place; a following option is not its file.
  const CalOptions byDefault = parse({"--station", "--verify"});
  EXPECT_TRUE(byDefault.stationDefault);
  EXPECT_FALSE(byDefault.stationFile);
  EXPECT_TRUE(byDefault.verify);
  EXPECT_EQ(parse({"--station=x.toml"}).stationFile, "x.toml");
  // The options of the first reports alone are no certificate's.
  EXPECT_FALSE(certificateOptionsGiven(
      parse({"--as-found", "--verify", "--tolerance", "2", "--record", "r", "--simulate"})));

  const std::vector<std::vector<std::string>> unusable = {
      {"--station="},
      {"--serial", " "},
      {"--operator"},
      {"--temperature", "300"},
      {"--temperature", "20C"},
      {"--temperature", "2-1"},
      {"--humidity", "101"},
      {"--humidity", "-1"},
      {"--decision", "strict"},
      {"--verify", "--decision", "simple"},
      // Guarded acceptance needs U, which only a profile's reference gives.
      {"--verify", "--tolerance", "2", "--decision", "guarded"},
      {"--verify", "--tolerance", "2mv"},
      {"--tolerance", "0.3mV"},
      {"--allow-overdue-reference=yes"},
  };
  expectRefusedAndInHelp(
      unusable, {"--station", "--serial", "--operator", "--customer", "--temperature", "--humidity",
                 "--decision", "--allow-overdue-reference"});
}

// The curve's options: how many codes, how many scans at each, how much
// drift; the design's run (2, 1, none) unless given.
TEST(CalOptions, TheCurvesOptions) {
  // The defaults of points, scans and drift must make the design's own run.
  EXPECT_TRUE(
      (CurveMeasurement{parse({}).points, parse({}).scans, parse({}).maxDrift}).designRun());
  const CalOptions options = parse({"--points", "17", "--scans=8", "--max-drift", "0.5"});
  EXPECT_EQ(options.points, 17);
  EXPECT_EQ(options.scans, 8);
  EXPECT_EQ(options.maxDrift, 0.5);
  // The accepted bounds are 2 to 65 points and up to 1000 scans; the refusals below test one step
  // past each bound.
  EXPECT_EQ(parse({"--points", "2"}).points, 2);
  EXPECT_EQ(parse({"--points", "65"}).points, 65);
  EXPECT_EQ(parse({"--scans", "1000"}).scans, 1000);

  // Curve options only make sense for a measured calibration, so they are refused alongside
  // --identity and --restore, which load tables instead.
  const std::vector<std::vector<std::string>> unusable = {
      {"--points", "1"},
      {"--points", "66"},
      {"--points", "9.5"},
      {"--points"},
      {"--scans", "0"},
      {"--scans", "1001"},
      {"--scans", "-4"},
      {"--max-drift", "0"},
      {"--max-drift", "-1"},
      {"--max-drift", "abc"},
      {"--max-drift", "nan"},
      {"--points", "5", "--identity"},
      {"--scans", "4", "--restore", "rec"},
      {"--max-drift", "1", "--identity"},
  };
  expectRefusedAndInHelp(unusable, {"--points", "--scans", "--max-drift"});
}

}  // namespace
}  // namespace quorin::cli
