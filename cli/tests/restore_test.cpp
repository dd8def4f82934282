// The way back: a record's tables restored to the channels they were made
// for, a record that does not match refused before any board is touched, and
// the 1-to-1 table loaded on request.
#include "record/record_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/quorin_cal.h"
#include "cli/tests/cli_test_support.h"
#include "engine/testing/scratch_dir.h"
#include "record/sha256.h"
#include "sim/correction_file.h"
#include "sim/simulated_bench.h"

namespace quorin::cli {
namespace {

using nlohmann::json;
using quorin::testing::readFile;
using quorin::testing::ScratchDir;
using quorin::testing::writeFile;
using sim::Operation;
using sim::SimulatedBench;
using testing::onBench;
using testing::Ran;

// Parses a correction file into the table form that the simulated bench reports per channel. A
// file that will not parse fails the test through EXPECT_TRUE but still yields the identity table,
// so the caller's comparison runs and names the channel in its own message.
sim::CorrectionTable tableOfFile(const std::string& path) {
  const std::string bytes = readFile(path);
  const auto table = sim::parseCorrectionFile(bytes);
  EXPECT_TRUE(table) << path;
  return table.value_or(sim::identityTable());
}

// Tests use this count to prove that a refused restore put nothing on the board, or that exactly
// the named channels were loaded.
std::uint64_t fileLoads(const SimulatedBench& bench) {
  // Every DACSetChannelCal call, identity loads included.
  return bench.callCount(Operation::DACSetChannelCal);
}

// Calibrates once into a record, then calibrates again with another offset so the board holds
// different tables. It then restores the first record and checks the board, the log and the
// restore's own record against that first run.
TEST(Restore, PutsTheFirstRunsTablesBackAfterASecondCalibration) {
  ScratchDir dir;
  SimulatedBench bench;
  // "--record first" keeps this run's correction files and report.json in the folder "first",
  // which every later check reads back.
  ASSERT_EQ(onBench(bench, {"--simulate", "--record", "first"}).status, kExitCompleted);
  // A second calibration with another ground offset leaves other tables.
  ASSERT_EQ(onBench(bench, {"--simulate", "--offset", "0.002"}).status, kExitCompleted);
  // This precondition gives the test its meaning: if any channel still held the first run's table,
  // the equality after the restore would prove nothing.
  for (std::uint32_t ch = 0; ch < 16; ++ch) {
    ASSERT_NE(bench.channelTable(1, ch), tableOfFile("first/" + CalFileName(static_cast<int>(ch))))
        << ch;
  }

  // --verify with --tolerance 2 makes the restore measure what it loaded, and --record restored
  // makes the restore write a record of its own, checked below.
  const Ran ran = onBench(bench, {"--simulate", "--restore", "first", "--verify", "--tolerance",
                                  "2", "--record", "restored"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  for (std::uint32_t ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(bench.channelTable(1, ch), tableOfFile("first/" + CalFileName(static_cast<int>(ch))))
        << ch;
  }
  // Every call logged as a run logs it, then the verification of what is back.
  EXPECT_NE(ran.out.find("DACSetBoardRange: OK\nRestoring the tables of first...\n"
                         "DACSetChannelCal(0): OK\nDACSetChannelCal(1): OK\n"),
            std::string::npos)
      << ran.out;
  // Channel 15 is the last of the 16 loads, and its OK line must be followed at once by "(" rather
  // than by another load line.
  EXPECT_NE(ran.out.find("DACSetChannelCal(15): OK\n("), std::string::npos);
  // Verification output starts only after "Done." and a blank line, so it is expected after every
  // table has loaded.
  EXPECT_NE(ran.out.find("Done.\n\nVerification"), std::string::npos);
  EXPECT_NE(ran.out.find("16 channels pass."), std::string::npos);
  // The calibration's files in the working folder are the second run's, untouched.
  EXPECT_NE(readFile("Cal0.txt"), readFile("first/Cal0.txt"));

  // The restore's own record keeps the same files under the same fingerprints.
  const json first = json::parse(readFile("first/report.json"));
  // The restore's report is a record in its own right, marked with mode "restore" and pointing
  // back to its source through restoredFrom.
  const json restored = json::parse(readFile("restored/report.json"));
  EXPECT_EQ(restored["mode"], "restore");
  EXPECT_EQ(restored["restoredFrom"]["folder"], "first");
  // Matching "started" ties the restore to the exact run whose tables it loaded, not just to a
  // folder name.
  EXPECT_EQ(restored["restoredFrom"]["started"], first["started"]);
  EXPECT_EQ(restored["range"], first["range"]);
  for (std::size_t ch = 0; ch < 16; ++ch) {
    // Equal fingerprints and byte-identical files show the new record keeps the tables exactly as
    // recorded, and uploadStatus 0 marks each load as accepted.
    EXPECT_EQ(restored["channels"][ch]["sha256"], first["channels"][ch]["sha256"]) << ch;
    EXPECT_EQ(restored["channels"][ch]["uploadStatus"], 0);
    EXPECT_EQ(readFile("restored/" + CalFileName(static_cast<int>(ch))),
              readFile("first/" + CalFileName(static_cast<int>(ch))));
  }
}

// One file of a record that does not match its report refuses the whole
// record: exit status 2, the file named, and no board touched at all.
// A record made where "," is the decimal separator restores where "." is:
// the offset goes back as the number it was, not as the text typed.
TEST(Restore, UsesTheRecordsRangeAndGroundOffsetWhateverTheLocale) {
  // The record is made under a "," separator with the offset typed "0,004" and range 0-10V, then
  // restored under the default separator with no --range or --offset.
  ScratchDir dir;
  SimulatedBench bench;
  ASSERT_EQ(
      onBench(bench, {"--simulate", "--range", "0-10V", "--offset", "0,004", "--record", "rec"},
              {.separator = ','})
          .status,
      kExitCompleted);
  // This default calibration in between changes board 1's range and tables, so the range and the
  // channel 9 table checked below can only have come from the restore.
  ASSERT_EQ(onBench(bench, {"--simulate"}).status, kExitCompleted);
  const Ran ran =
      onBench(bench, {"--simulate", "--restore", "rec", "--verify", "--report", "r.json"});
  EXPECT_EQ(ran.status, kExitCompleted) << ran.err;
  // In the simulation, index 2 is the range captioned "0-10V"; the restore takes it from the
  // record because the command line names none.
  EXPECT_EQ(bench.boardRange(1), 2u) << "0-10V";
  EXPECT_EQ(bench.channelTable(1, 9), tableOfFile("rec/Cal9.txt"));
  const json first = json::parse(readFile("rec/report.json"));
  const json restored = json::parse(readFile("r.json"));
  // The typed text keeps its comma, while volts and counts are the values compared, so the
  // separator cannot change the offset that comes back.
  EXPECT_EQ(first["groundOffset"]["typed"], "0,004");
  EXPECT_EQ(restored["groundOffset"]["volts"], first["groundOffset"]["volts"]);
  EXPECT_EQ(restored["groundOffset"]["counts"], first["groundOffset"]["counts"]);
  EXPECT_EQ(restored["range"]["caption"], "0-10V");
}

// Builds one good record, then for each case copies it to "rec", spoils one thing and requires a
// usage exit with the expected message and no board call. It finally shows that the untouched
// original still restores.
TEST(Restore, ARecordThatDoesNotMatchItsReportIsRefusedWithNothingLoaded) {
  ScratchDir dir;
  {
    // This bench lives only in its scope; each case below starts on a fresh bench, so call counts
    // are never carried from one case to the next.
    SimulatedBench bench;
    ASSERT_EQ(onBench(bench, {"--simulate", "--record", "good"}).status, kExitCompleted);
  }
  // Edits always apply to "rec", which the loop has just copied fresh from "good". The report is
  // rewritten with dump(2) after the edit.
  const auto editReport = [](const std::function<void(json&)>& edit) {
    json report = json::parse(readFile("rec/report.json"));
    edit(report);
    writeFile("rec/report.json", report.dump(2));
  };
  // "name" labels the failure through SCOPED_TRACE, "alter" spoils the fresh copy, and "said" is a
  // substring the refusal must contain.
  struct Case {
    const char* name;
    std::function<void()> alter;
    const char* said;  // on standard error
  };
  const Case cases[] = {
      {"one digit of a table changed",
       [] {
         std::string bytes = readFile("rec/Cal3.txt");
         // Swapping '0' and '1' keeps the file well formed, so only the SHA-256 check can catch
         // this change.
         bytes[7 * 30000 + 1] = bytes[7 * 30000 + 1] == '0' ? '1' : '0';
         writeFile("rec/Cal3.txt", bytes);
       },
       "Cal3.txt: SHA-256 "},
      // The whole fingerprint counts, to its last digit.
      {"a fingerprint edited in its last digit",
       [&] {
         editReport([](json& report) {
           std::string sha = report["channels"][5]["sha256"].get<std::string>();
           // This flips just the final hex digit of channel 5's recorded fingerprint, so a
           // comparison of a prefix alone would miss it.
           sha.back() = sha.back() == '0' ? '1' : '0';
           report["channels"][5]["sha256"] = sha;
         });
       },
       "Cal5.txt: SHA-256 "},
      {"a file cut short", [] { writeFile("rec/Cal4.txt", readFile("rec/Cal4.txt").substr(7)); },
       "Cal4.txt: not a correction file"},
      {"a file too long", [] { writeFile("rec/Cal8.txt", readFile("rec/Cal8.txt") + "$0000\r\n"); },
       "Cal8.txt: unreadable, or longer than a correction file"},
      {"a file missing", [] { std::filesystem::remove("rec/CalF.txt"); }, "CalF.txt: missing"},
      {"lower-case digits under a matching fingerprint",
       [&] {
         // Lower-casing the digits and then recording a matching SHA-256 gets past the fingerprint
         // check. The refusal must therefore come from the format check, which is separate from
         // it.
         std::string bytes = readFile("rec/Cal2.txt");
         for (char& c : bytes) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         writeFile("rec/Cal2.txt", bytes);
         editReport([&](json& report) { report["channels"][2]["sha256"] = sha256Hex(bytes); });
       },
       "Cal2.txt: not a correction file"},
      {"a report that names a file outside the record",
       [&] { editReport([](json& report) { report["channels"][1]["file"] = "../Cal1.txt"; }); },
       "../Cal1.txt: not the correction file of channel 1"},
      {"a file put under another channel's name",
       [&] { editReport([](json& report) { report["channels"][6]["file"] = "Cal7.txt"; }); },
       "Cal7.txt: not the correction file of channel 6"},
      {"a report without fingerprints",
       [&] { editReport([](json& report) { report["channels"][0]["sha256"] = nullptr; }); },
       "Cal0.txt: the report gives no SHA-256"},
      {"a report of another format",
       [&] { editReport([](json& report) { report["format"] = "quorin-report/2"; }); },
       "report.json is not a quorin-report/1 report"},
      {"no report", [] { std::filesystem::remove("rec/report.json"); },
       "no report.json that can be read"},
      // Fields a restore acts on, edited: each refused, nothing read as
      // something it is not.
      {"another range index under the old caption",
       [&] { editReport([](json& report) { report["range"]["index"] = 3; }); },
       "range.caption: \"\xC2\xB1"
       "5V\" is not the caption of range 3"},
      {"a range index that is no integer",
       [&] { editReport([](json& report) { report["range"]["index"] = 2.7; }); },
       "range.index: not an integer"},
      {"no target board",
       [&] { editReport([](json& report) { report["boards"]["target"] = nullptr; }); },
       "boards.target: no target board is recorded"},
      {"a ground offset no run could have made tables with",
       [&] { editReport([](json& report) { report["groundOffset"]["volts"] = 1e300; }); },
       "groundOffset.volts: "},
      {"a product ID too long for a board",
       [&] {
         // An ID with more digits than a board's product ID must be refused as it stands, not cut
         // down to a valid-looking one.
         editReport([](json& report) { report["boards"]["target"]["productId"] = "0x100008060"; });
       },
       "boards.target.productId: \"0x100008060\" is no target board's product ID"},
      {"a reference's product ID for the target",
       [&] {
         editReport([](json& report) { report["boards"]["target"]["productId"] = "0x8040"; });
       },
       "is no target board's product ID"},
      {"a channel count that is not the product's",
       [&] { editReport([](json& report) { report["boards"]["target"]["channels"] = 4; }); },
       "boards.target.channels: 4 is not from 16 to 16"},
      {"a channel twice",
       [&] { editReport([](json& report) { report["channels"][3]["channel"] = 2; }); },
       "channels[3].channel: channel 2 is recorded twice"},
      {"an outcome no run ends with",
       [&] { editReport([](json& report) { report["outcome"] = "fine"; }); },
       "outcome: \"fine\" is no end of a run"},
      // Runs that did not earn a restore.
      {"a run whose uploads failed",
       [&] {
         // The refusal quotes both the outcome and the recorded error, and it names --force as the
         // way past it.
         editReport([](json& report) {
           report["outcome"] = "uploads failed";
           report["error"] = "The correction table did not load into channel 6";
         });
       },
       "its run ended \"uploads failed\" (The correction table did not load into channel 6); "
       "nothing was loaded. --force restores it all the same"},
      {"a run that failed its tolerance",
       [&] {
         editReport([](json& report) {
           // Even with a "completed" outcome, a verdict with passed false is enough to refuse the
           // record.
           report["verdict"] = {{"toleranceCounts", 2}, {"passed", false}, {"failedChannels", {3}}};
         });
       },
       "its run failed its tolerance"},
      {"an interrupted restore",
       [&] {
         // An interrupted restore is refused like an interrupted calibration, since its channels
         // may hold a mix of tables.
         editReport([](json& report) {
           report["mode"] = "restore";
           report["outcome"] = "interrupted";
         });
       },
       "its run ended \"interrupted\""},
      {"a channel whose table did not load",
       [&] { editReport([](json& report) { report["channels"][6]["uploadStatus"] = 5; }); },
       "a table of its run did not load"},
      // A record whose run wrote no table has nothing to restore: no success.
      {"the record of a run that calibrated no channel",
       [] {
         // Rather than editing the copy, this replaces it with a genuine record made with
         // --channels none. Its report is consistent yet names no correction file.
         std::filesystem::remove_all("rec");
         SimulatedBench bench;
         ASSERT_EQ(onBench(bench, {"--simulate", "--channels", "none", "--record", "rec"}).status,
                   kExitCompleted);
       },
       "the record holds no correction file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting each case from a fresh copy of "good" keeps one case's edit from leaking into the
    // next.
    std::filesystem::remove_all("rec");
    std::filesystem::copy("good", "rec");
    c.alter();
    SimulatedBench bench;
    const Ran ran = onBench(bench, {"--simulate", "--restore", "rec", "--verify"});
    // Every refusal here happens before discovery, so it exits with the usage status rather than
    // the ended-early status.
    EXPECT_EQ(ran.status, kExitUsage);
    // The message must begin with the program's prefix and the option, including the folder it
    // names.
    EXPECT_EQ(ran.err.find("quorin-cal: --restore rec: "), 0u) << ran.err;
    EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
    // Standard output stays empty because refusal happens before any logging of calls.
    EXPECT_EQ(ran.out, "");
    // Zero QueryDeviceInfo calls show the refusal came before discovery, so no board was even
    // asked what it is.
    EXPECT_EQ(bench.callCount(Operation::QueryDeviceInfo), 0u) << "no board was touched";
    EXPECT_EQ(fileLoads(bench), 0u);
  }

  // The untouched record restores.
  SimulatedBench bench;
  // "good" was never altered, since every case spoiled only the copy, so a clean restore must
  // succeed.
  EXPECT_EQ(onBench(bench, {"--simulate", "--restore", "good"}).status, kExitCompleted);
}

// --force restores a record whose run did not earn it, and the log and the
// new record say so.
TEST(Restore, ForceRestoresAFailedRunsRecordAndSaysSo) {
  ScratchDir dir;
  {
    SimulatedBench bench;
    // The first 16 DACSetChannelCal calls are identity loads, so call 16 + 7 is the seventh
    // upload, channel 6, which fails with status 6.
    bench.injectFault(sim::StatusFault::onCall(Operation::DACSetChannelCal, 16 + 7, 6));
    const Ran first = onBench(bench, {"--simulate", "--record", "rec"});
    // The run ends early, but its record is still written with the outcome "uploads failed".
    ASSERT_EQ(first.status, kExitEndedEarly) << first.err;
  }
  SimulatedBench bench;
  // The same bench serves the refusal and the forced restore. The refusal touches nothing, so the
  // forced run starts from the state the failed calibration left.
  const Ran refused = onBench(bench, {"--simulate", "--restore", "rec"});
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_NE(refused.err.find("its run ended \"uploads failed\""), std::string::npos) << refused.err;
  EXPECT_EQ(bench.callCount(Operation::QueryDeviceInfo), 0u);

  const Ran forced =
      onBench(bench, {"--simulate", "--restore", "rec", "--force", "--record", "again"});
  ASSERT_EQ(forced.status, kExitCompleted) << forced.err;
  // The log states that the restore was forced, and it repeats the reason it would otherwise have
  // been refused.
  EXPECT_NE(forced.out.find("DACSetBoardRange: OK\nRestoring on --force, although its run ended "
                            "\"uploads failed\" (The correction table did not load into channel "
                            "6"),
            std::string::npos)
      << forced.out;
  const json again = json::parse(readFile("again/report.json"));
  EXPECT_EQ(again["restoredFrom"]["outcome"], "uploads failed");
  // "forced" keeps the text of the refusal it overrode, which starts with "its run ended".
  EXPECT_EQ(again["restoredFrom"]["forced"].get<std::string>().rfind("its run ended", 0), 0u);
  // Channel 6's table, which never loaded in the recorded run, loads now.
  EXPECT_EQ(again["channels"][6]["uploadStatus"], 0);
  // The recorded Cal6.txt exists even though its upload failed, so forcing the restore loads it
  // now.
  EXPECT_EQ(bench.channelTable(1, 6), tableOfFile("rec/Cal6.txt"));

  // --force is accepted only together with --restore; on its own it is a usage error.
  EXPECT_EQ(parseOptions(std::vector<std::string>{"--force", "--restore", "rec"}).force, true);
  EXPECT_THROW(parseOptions(std::vector<std::string>{"--force"}), UsageError);
}

TEST(Restore, LoadsOnlyIntoTheKindOfTargetItsTablesWereMadeFor) {
  ScratchDir dir;
  {
    SimulatedBench bench;
    // The record holds tables for channels 0-11 only, made on the default target, which the
    // message below gives as 0x8060.
    ASSERT_EQ(onBench(bench, {"--simulate", "--channels", "0-11", "--record", "rec"}).status,
              kExitCompleted);
  }
  // A 12-channel target (0x8062) and a 4-channel one (0x8066) each get nothing.
  for (const std::uint32_t productId : {0x8062u, 0x8066u}) {
    SCOPED_TRACE(productId);
    sim::BenchDescription description = sim::defaultBenchDescription();
    description.boards[1].productId = productId;
    // The channel list is resized to the count the simulation gives for that product ID, so the
    // board looks like a genuine target of that kind.
    description.boards[1].channels.resize(sim::targetChannelCount(productId));
    SimulatedBench bench(description);
    const Ran ran = onBench(bench, {"--simulate", "--restore", "rec"});
    // The mismatch shows only after discovery, so this ends early rather than as a usage error.
    EXPECT_EQ(ran.status, kExitEndedEarly);
    EXPECT_NE(ran.err.find("made for a target 0x8060, this one is 0x80"), std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("no table was loaded"), std::string::npos);
    // Refused on what discovery said: no board was configured.
    for (const Operation configures : {Operation::ADC_SetConfig, Operation::ADC_SetCal,
                                       Operation::DACSetBoardRange, Operation::DACSetChannelCal}) {
      EXPECT_EQ(bench.callCount(configures), 0u) << sim::operationName(configures);
    }
  }

  // --channels chooses among the record's tables; one it lacks is refused
  // before any board.
  SimulatedBench bench;
  // With --channels 2,5, only those two tables load, out of the twelve in the record.
  EXPECT_EQ(onBench(bench, {"--simulate", "--restore", "rec", "--channels", "2,5"}).status,
            kExitCompleted);
  EXPECT_EQ(fileLoads(bench), 2u);
  EXPECT_EQ(bench.channelTable(1, 5), tableOfFile("rec/Cal5.txt"));
  // A fresh bench's channels hold the identity table, so channel 6 comparing equal shows that
  // unnamed channels were left alone.
  EXPECT_EQ(bench.channelTable(1, 6), sim::identityTable());
  SimulatedBench untouched;
  // Channel 12 is outside the record's 0-11, which is known from the record alone, so it is
  // refused before discovery.
  const Ran ran = onBench(untouched, {"--simulate", "--restore", "rec", "--channels", "12"});
  EXPECT_EQ(ran.status, kExitUsage);
  EXPECT_NE(ran.err.find("the record holds no table for channel 12"), std::string::npos);
  EXPECT_EQ(untouched.callCount(Operation::QueryDeviceInfo), 0u);
}

TEST(Restore, AFailedLoadOrAnInterruptNamesTheChannelsThatGotTheirTables) {
  ScratchDir dir;
  {
    SimulatedBench bench;
    ASSERT_EQ(onBench(bench, {"--simulate", "--channels", "0-3", "--record", "rec"}).status,
              kExitCompleted);
  }
  {
    SimulatedBench bench;
    // Loading channel 2's table from file fails with Error 5, as the message below spells out.
    bench.injectFault(sim::ChannelCalFault{2, 5, sim::CalLoad::File});
    const Ran ran = onBench(bench, {"--simulate", "--restore", "rec", "--verify"});
    EXPECT_EQ(ran.status, kExitEndedEarly);
    EXPECT_EQ(ran.err, "The table did not load into channel 2 (DACSetChannelCal(2): Error 5).\n");
    // The loads carry on after the failure: channel 3 is still loaded.
    EXPECT_NE(ran.out.find("DACSetChannelCal(2): Error 5\nDACSetChannelCal(3): OK\n"),
              std::string::npos);
    EXPECT_EQ(ran.out.find("Verification"), std::string::npos)
        << "only a whole restore is verified";
    // Channel 3 holds its recorded table despite channel 2's failure.
    EXPECT_EQ(bench.channelTable(1, 3), tableOfFile("rec/Cal3.txt"));
  }
  {
    SimulatedBench bench;
    // The interrupt check is polled during the run and turns true once two file loads have
    // happened, that is, after channels 0 and 1.
    const auto twoLoaded = [&] { return fileLoads(bench) == 2; };
    const Ran ran = onBench(bench, {"--simulate", "--restore", "rec"}, {.interrupt = twoLoaded});
    EXPECT_EQ(ran.status, kExitInterrupted);
    EXPECT_EQ(ran.err, "Interrupted: only channels 0-1 were loaded.\n");
    // "Aborted.\n" is 9 characters, so the log must end with exactly that line.
    EXPECT_EQ(ran.out.substr(ran.out.size() - 9), "Aborted.\n");
    // No third load follows the interrupt.
    EXPECT_EQ(fileLoads(bench), 2u);
  }
}

TEST(Identity, LoadsTheOneToOneTableIntoTheChosenChannels) {
  ScratchDir dir;
  SimulatedBench bench;
  // A default calibration first, so the channels hold tables that differ from 1-to-1 before the
  // identity load.
  ASSERT_EQ(onBench(bench, {"--simulate"}).status, kExitCompleted);
  const auto calibrated = bench.channelTable(1, 4);
  ASSERT_NE(calibrated, sim::identityTable());

  const Ran ran =
      onBench(bench, {"--simulate", "--identity", "--channels", "2,5", "--report", "r.json"});
  ASSERT_EQ(ran.status, kExitCompleted) << ran.err;
  EXPECT_NE(ran.out.find("Loading 1-to-1...\nDACSetChannelCal(2): OK\nDACSetChannelCal(5): OK\n("),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(bench.channelTable(1, 2), sim::identityTable());
  EXPECT_EQ(bench.channelTable(1, 5), sim::identityTable());
  // Channel 4 was not named, so it keeps its calibrated table.
  EXPECT_EQ(bench.channelTable(1, 4), calibrated);
  const json report = json::parse(readFile("r.json"));
  EXPECT_EQ(report["mode"], "identity");
  EXPECT_EQ(report["channels"][5]["uploadStatus"], 0);
  // An identity load names no file, so "file" is null even though uploadStatus is 0.
  EXPECT_TRUE(report["channels"][5]["file"].is_null());
  // A channel not loaded has a null uploadStatus, which is distinct from 0, a successful load.
  EXPECT_TRUE(report["channels"][4]["uploadStatus"].is_null());

  // Without named channels, those the target has; named ones it lacks are
  // refused, and nothing is loaded.
  sim::BenchDescription small = sim::defaultBenchDescription();
  // 0x8066 is given 4 channels, so the defaults and the refusal below both depend on the target's
  // own count.
  small.boards[1].productId = 0x8066;
  small.boards[1].channels.resize(4);
  SimulatedBench fourChannels(small);
  EXPECT_EQ(onBench(fourChannels, {"--simulate", "--identity"}).status, kExitCompleted);
  // Without --channels, exactly the target's 4 channels are loaded.
  EXPECT_EQ(fileLoads(fourChannels), 4u);
  SimulatedBench refused(small);
  const Ran named = onBench(refused, {"--simulate", "--identity", "--channels", "3-5"});
  // Channels 3-5 name 4 and 5, which this target lacks. The whole load is refused after discovery,
  // so channel 3 does not get loaded either.
  EXPECT_EQ(named.status, kExitEndedEarly);
  EXPECT_EQ(named.err, "Channels 4-5 are not on this 4-channel target: no table was loaded.\n");
  EXPECT_EQ(fileLoads(refused), 0u);
}

TEST(Restore, ACorrectionFileIsExactlyItsLines) {
  // Mapping each index to itself gives a well-formed file, which each spoiler then changes in one
  // byte or in length.
  const std::string good = quorin::testing::calFileText([](unsigned i) { return i; });
  EXPECT_TRUE(isCorrectionFileText(good));
  const std::pair<const char*, std::function<void(std::string&)>> spoilt[] = {
      {"short", [](std::string& t) { t.pop_back(); }},
      {"long", [](std::string& t) { t += "\r\n"; }},
      {"lower case", [](std::string& t) { t[7 * 10 + 4] = 'a'; }},
      {"LF only", [](std::string& t) { t[7 * 5 + 5] = '\n'; }},
      {"no dollar", [](std::string& t) { t[7 * 65535] = ' '; }},
      {"not hexadecimal", [](std::string& t) { t[7 * 2 + 1] = 'G'; }},
  };
  for (const auto& [name, spoil] : spoilt) {
    std::string text = good;
    spoil(text);
    // Each single-byte or length change alone must make the text fail the check.
    EXPECT_FALSE(isCorrectionFileText(text)) << name;
  }
}

}  // namespace
}  // namespace quorin::cli
