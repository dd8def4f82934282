/*
 * Checks the simulated bench's fault injection: statuses returned on one call, from some call
 * onward, or on every call of an operation; failed table loads on one channel; a board that
 * disappears after a number of calls; replaced input readings; and added latencies. Faults come
 * either from a BenchDescription's faults before construction or from injectFault on a live bench.
 * A failed call leaves the bench's state and the caller's output arguments as they were, while
 * callCount still counts it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "sim/simulated_bench.h"
#include "sim/tests/bench_test_support.h"

namespace quorin::sim {
namespace {

constexpr std::uint32_t kReference = 0;
constexpr std::uint32_t kTarget = 1;

TEST(Faults, StatusOnTheNthCallOnly) {
  SimulatedBench bench;
  // The second DACSetBoardRange call returns status 7; the calls before and after it succeed.
  bench.injectFault(StatusFault::onCall(Operation::DACSetBoardRange, 2, 7));
  EXPECT_EQ(bench.DACSetBoardRange(kTarget, 1), kStatusOk);
  EXPECT_EQ(bench.DACSetBoardRange(kTarget, 2), 7u);
  EXPECT_EQ(bench.boardRange(kTarget), 1u) << "a failed call changes nothing";
  EXPECT_EQ(bench.DACSetBoardRange(kTarget, 3), kStatusOk);
  // The failed call is counted too: 3 calls, not 2.
  EXPECT_EQ(bench.callCount(Operation::DACSetBoardRange), 3u);
}

TEST(Faults, StatusFromTheNthCallOnAndOnEveryCall) {
  SimulatedBench bench;
  // Call counting is per operation across both boards, so the call on kTarget is the second scan
  // and the third scan fails. Every scan after that fails as well, until clearFaults.
  bench.injectFault(StatusFault::fromCall(Operation::ADC_GetScanV, 3, 0x8000001F));
  bench.injectFault(StatusFault::always(Operation::DIO_ReadAll, 9));
  std::array<double, kScanInputs> volts{};
  EXPECT_EQ(bench.ADC_GetScanV(kReference, volts), kStatusOk);
  EXPECT_EQ(bench.ADC_GetScanV(kTarget, volts), kStatusOk);
  // Filling with -1 shows whether a failed scan writes into the array.
  volts.fill(-1.0);
  EXPECT_EQ(bench.ADC_GetScanV(kReference, volts), 0x8000001Fu);
  EXPECT_EQ(bench.ADC_GetScanV(kReference, volts), 0x8000001Fu);
  EXPECT_EQ(volts[0], -1.0) << "a failed scan delivers nothing";
  std::uint16_t data = 0x1234;
  EXPECT_EQ(bench.DIO_ReadAll(kTarget, data), 9u);
  EXPECT_EQ(bench.DIO_ReadAll(kTarget, data), 9u);
  EXPECT_EQ(data, 0x1234);

  // Removes the injected status faults; the call counts carry on: 4 scans plus this one make 5.
  bench.clearFaults();
  EXPECT_EQ(bench.ADC_GetScanV(kReference, volts), kStatusOk);
  EXPECT_EQ(bench.DIO_ReadAll(kTarget, data), kStatusOk);
  EXPECT_EQ(bench.callCount(Operation::ADC_GetScanV), 5u);
  EXPECT_EQ(bench.callCount(Operation::DIO_ReadAll), 3u);
  EXPECT_EQ(bench.callCount(Operation::DIO_WriteAll), 0u);
}

TEST(Faults, ChannelCalFaultHitsOneChannelAndOneKindOfLoad) {
  testing::InTemporaryDirectory directory;
  BenchDescription description = defaultBenchDescription();
  // The fields are channel, status and kind of load. With CalLoad::File, only a load from a file
  // fails on channel 2; the :1TO1: keyword still succeeds.
  description.faults.channelCals.push_back(ChannelCalFault{2, 5, CalLoad::File});
  SimulatedBench bench(description);
  // An all-zero table is still a well-formed file, so the load of it onto channel 3 shows that the
  // fault is tied to channel 2.
  testing::writeFile("Cal2.txt", testing::correctionFileText(CorrectionTable{}));
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 2, ":1TO1:"), kStatusOk);
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 2, "Cal2.txt"), 5u);
  EXPECT_EQ(bench.channelTable(kTarget, 2), identityTable()) << "the failed upload loaded nothing";
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 3, "Cal2.txt"), kStatusOk);
  EXPECT_EQ(bench.channelTable(kTarget, 3), CorrectionTable{});

  // CalLoad::Any fails both kinds of load; CalLoad::Identity fails only the keyword.
  bench.injectFault(ChannelCalFault{4, 6, CalLoad::Any});
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 4, ":1TO1:"), 6u);
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 4, "Cal2.txt"), 6u);
  bench.injectFault(ChannelCalFault{5, 8, CalLoad::Identity});
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 5, ":1TO1:"), 8u);
  EXPECT_EQ(bench.DACSetChannelCal(kTarget, 5, "Cal2.txt"), kStatusOk);
}

TEST(Faults, UnpluggedBoardFailsEveryLaterCallIncludingDiscovery) {
  SimulatedBench bench;
  // The board's first 3 calls succeed, counted across all its operations, and every call after
  // that returns kStatusNoBoard.
  bench.injectFault(UnplugFault{kTarget, 3});
  std::uint32_t id = 0;
  EXPECT_EQ(bench.QueryDeviceInfo(kTarget, id, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(bench.DACSetBoardRange(kTarget, 1), kStatusOk);
  const DacEntry entry{0, 0x8000};
  EXPECT_EQ(bench.DACMultiDirect(kTarget, &entry, 1), kStatusOk);

  // This is the fourth call on the target, so it fails even though the same call just succeeded.
  EXPECT_EQ(bench.DACMultiDirect(kTarget, &entry, 1), kStatusNoBoard);
  std::uint16_t data = 0;
  EXPECT_EQ(bench.DIO_ReadAll(kTarget, data), kStatusNoBoard);
  // Resetting id shows that the failed discovery writes no product ID.
  id = 0;
  EXPECT_EQ(bench.QueryDeviceInfo(kTarget, id, 0, 0, 0, 0), kStatusNoBoard);
  EXPECT_EQ(id, 0u);
  // The other board is still there.
  EXPECT_EQ(bench.QueryDeviceInfo(kReference, id, 0, 0, 0, 0), kStatusOk);
  EXPECT_EQ(id, 0x8040u);
}

TEST(Faults, InjectedReadingsReplaceWhatTheInputMeasures) {
  BenchDescription description = defaultBenchDescription();
  // Input 3 is given NaN through the description; inputs 4 and 5 are given infinities through
  // injectFault. All three values must come back unchanged, and neighbouring inputs stay finite.
  description.faults.readings.push_back(ReadingFault{3, std::nan("")});
  SimulatedBench bench(description);
  bench.injectFault(ReadingFault{4, std::numeric_limits<double>::infinity()});
  bench.injectFault(ReadingFault{5, -std::numeric_limits<double>::infinity()});
  const auto volts = testing::scan(bench, kReference);
  EXPECT_TRUE(std::isnan(volts[3]));
  EXPECT_EQ(volts[4], std::numeric_limits<double>::infinity());
  EXPECT_EQ(volts[5], -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isfinite(volts[2]));
  EXPECT_TRUE(std::isfinite(volts[6]));
}

TEST(Faults, LatenciesSlowTheirOperationsOnly) {
  BenchDescription description = defaultBenchDescription();
  // The scan latency applies to every scan; identityLoad applies only to :1TO1: loads.
  description.latencies.scan = std::chrono::milliseconds(40);
  description.latencies.identityLoad = std::chrono::milliseconds(25);
  SimulatedBench bench(description);
  // Wall-clock time around one call. The checks put only a floor on the delayed calls, so a slow
  // machine cannot fail them.
  auto timed = [](auto call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(timed([&] { testing::scan(bench, kReference); }), std::chrono::milliseconds(40));
  EXPECT_GE(timed([&] { bench.DACSetChannelCal(kTarget, 0, ":1TO1:"); }),
            std::chrono::milliseconds(25));
  // A failed load of a missing file is not an identity load, so it must finish well under the 25
  // ms delay.
  EXPECT_LT(timed([&] { bench.DACSetChannelCal(kTarget, 0, "NoSuchFile.txt"); }),
            std::chrono::milliseconds(25));
}

}  // namespace
}  // namespace quorin::sim
