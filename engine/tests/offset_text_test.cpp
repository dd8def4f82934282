// The ground offset as the operator types it: texts that convert must give
// the number they spell (correctly rounded, never approximately), and every
// other text must give the conversion error, whatever bytes it holds and
// however long it is. Then the same texts over a whole run on the simulated
// bench: nothing is configured and no file written from a text that does not
// convert, or from one whose value does not fit the run's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "engine/errors.h"
#include "engine/platform_numbers.h"
#include "engine/tests/same_text.h"
#include "engine/tests/sim_run.h"

namespace quorin {
namespace {

using testing::expectedCalText;
using testing::readFile;
using testing::SameText;
using testing::SimRun;

std::string conversionMessage(const std::string& text) {
  return "'" + text + "' is not a valid floating point value";
}

// Texts past the short ones of the platform conversion's own tests: long
// digit runs, exponents at and past the limits, hard roundings.
TEST(OffsetText, LongAndExtremeTextsGiveTheCorrectlyRoundedNumber) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {std::string(10000, '0') + "1.5", 1.5},
      {"0." + std::string(10000, '0') + "1", 0.0},  // far below a double: zero
      {"1" + std::string(308, '0'), 1e308},
      {"0." + std::string(300, '0') + "1e300", 0.1},
      {"1" + std::string(400, '0') + "e-400", 1.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"9007199254740993", 9007199254740992.0},  // halfway: to the even neighbour
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"2e-324", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"0e99999999999999999999", 0.0},
      {"+.5e1", 5.0},
      {"5.e3", 5000.0},
      {" 1E+0002 ", 100.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToFloat(c.text, '.'), c.value) << c.text.substr(0, 60);
  }
}

TEST(OffsetText, EveryOtherTextIsTheConversionErrorWithTheTextAsTyped) {
  struct Case {
    std::string text;
    char separator;
  };
  const Case cases[] = {
      {"1\xB1", '.'},  // Windows-1252 plus-minus sign
      {"\xA0"
       "1",
       '.'},  // no-break space is not a blank
      {"1\xA0", '.'},
      {"\xB1"
       "5",
       '.'},
      {"1\xBD", '.'},         // one half sign
      {"\xEF\xBC\x95", '.'},  // a full-width five in UTF-8
      {"\xD9\xA3", '.'},      // an Arabic-Indic three in UTF-8
      {"1\xB7"
       "5",
       '.'},  // middle dot as a separator
      {"1e5.0", '.'},
      {"1e1e1", '.'},
      {"1 e5", '.'},
      {"++5", '.'},
      {"+-5", '.'},
      {"- 5", '.'},
      {"5-", '.'},
      {".e5", '.'},
      {"1.5.e3", '.'},
      {"$10", '.'},
      {"infinity", '.'},
      {"NaN", '.'},
      {"1,000.5", '.'},
      {"1.000,5", ','},
      {"1e99999999999999999999", '.'},
      {"1" + std::string(309, '0'), '.'},
      {std::string(100000, '9'), '.'},
      {std::string(100000, 'x'), '.'},
  };
  for (const auto& c : cases) {
    try {
      const double value = TextToFloat(c.text, c.separator);
      ADD_FAILURE() << "'" << c.text.substr(0, 60) << "' converted to " << value;
    } catch (const ConvertError& error) {
      EXPECT_TRUE(error.what() == conversionMessage(c.text)) << c.text.substr(0, 60);
    }
  }
}

// A NUL byte ends the text for anything that reads it as a C string, so a
// conversion that stopped there would take "1\0abc" for 1. It is refused
// instead; the message, read as a C string, shows the text up to the NUL.
TEST(OffsetText, AnEmbeddedNulIsRefusedNotTakenAsTheEndOfTheText) {
  for (const std::string& text : {std::string("1\0", 2), std::string("1\0abc", 5),
                                  std::string("\0"
                                              "1",
                                              2),
                                  std::string("1.5\0"
                                              "7",
                                              5)}) {
    try {
      TextToFloat(text, '.');
      ADD_FAILURE() << "converted";
    } catch (const ConvertError& error) {
      const std::string upToNul = conversionMessage(text).substr(0, 1 + text.find('\0'));
      EXPECT_EQ(error.what(), upToNul);
    }
  }
}

// Any double written out in full, in either notation and with either
// separator, reads back as exactly that double.
TEST(OffsetText, EveryFiniteDoubleWrittenInFullReadsBackExactly) {
  std::mt19937_64 random(20240229);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    double value = 0;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    // Plain decimals too, where 30 places hold the 17 significant digits.
    const bool plain = std::fabs(value) >= 1e-5 && std::fabs(value) < 1e300;
    for (const char* format : {"%.17g", "%.16e", plain ? "%.30f" : "%.17E"}) {
      char text[512];
      std::snprintf(text, sizeof text, format, value);
      for (const char separator : {'.', ','}) {
        std::string typed = text;
        if (const auto point = typed.find('.'); point != std::string::npos)
          typed[point] = separator;
        const double read = TextToFloat(typed, separator);
        if (std::memcmp(&read, &value, sizeof read) != 0 && !(read == 0 && value == 0)) {
          ADD_FAILURE() << typed << " read as " << read;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100000);
}

// Over a whole run on the "±10V" range (20 V span).
struct RunCase {
  const char* name;
  std::string text;
  char separator;
  // Converts: the run completes. OffScale: it converts, but puts the low
  // readings beyond the scale or far from the high ones, and the run stops
  // before any file.
  enum { Converts, NotANumber, Overflows, OffScale } end;
  double volts;  // Converts, OffScale: the offset it spells
};

void PrintTo(const RunCase& c, std::ostream* out) {
  *out << c.name;
}

const RunCase kRunCases[] = {
    {"DesignDefault", ".000", '.', RunCase::Converts, 0.0},
    {"Empty", "", '.', RunCase::NotANumber, 0},
    {"Blanks", "    ", '.', RunCase::NotANumber, 0},
    {"Letters", "abc", '.', RunCase::NotANumber, 0},
    {"TooLarge", "1e400", '.', RunCase::NotANumber, 0},
    {"TooLargeNegative", "-1e400", '.', RunCase::NotANumber, 0},
    {"Infinity", "inf", '.', RunCase::NotANumber, 0},
    {"NotANumber", "nan", '.', RunCase::NotANumber, 0},
    {"Hexadecimal", "0x10", '.', RunCase::NotANumber, 0},
    {"CommaWithCommaLocale", "0,01", ',', RunCase::Converts, 0.01},
    {"PointWithCommaLocale", "0.01", ',', RunCase::NotANumber, 0},
    {"CommaWithPointLocale", "0,01", '.', RunCase::NotANumber, 0},
    {"LeadingPlus", "+0.01", '.', RunCase::Converts, 0.01},
    {"Exponent", "-1e-2", '.', RunCase::Converts, -0.01},
    {"VeryLong", "0.01" + std::string(20000, '0'), '.', RunCase::Converts, 0.01},
    {"VeryLongGarbage", std::string(20000, '7') + "x", '.', RunCase::NotANumber, 0},
    // Finite volts whose counts (x 65536 / 20) pass a double.
    {"HugeFinite", "1e308", '.', RunCase::Overflows, 0},
    {"HugeFiniteNegative", "-1e308", '.', RunCase::Overflows, 0},
    // Counts that still fit a double: the low readings become enormous, and
    // no table is made of them.
    {"LargestThatFits", "5e304", '.', RunCase::OffScale, 5e304},
    {"MillivoltsTypedAsVolts", "12", '.', RunCase::OffScale, 12},
};

class OffsetTextOverARun : public ::testing::TestWithParam<RunCase> {};

TEST_P(OffsetTextOverARun, ConvertsOrStopsBeforeAnythingIsConfigured) {
  const RunCase& c = GetParam();
  SimRun run;
  for (std::size_t ch = 2; ch < 16; ++ch) run.window.channels[ch] = false;
  run.window.range = 3;
  run.window.offset = c.text;
  run.window.separator = c.separator;

  std::optional<std::string> error;
  try {
    run.go();
  } catch (const ConvertError& e) {
    EXPECT_EQ(c.end, RunCase::NotANumber);
    EXPECT_TRUE(e.what() == conversionMessage(c.text));
    error = e.what();
  } catch (const ArithmeticError& e) {
    EXPECT_EQ(c.end, RunCase::Overflows);
    EXPECT_STREQ(e.what(), "Floating point overflow in the ground offset");
    error = e.what();
  } catch (const ReadingsError&) {
    EXPECT_EQ(c.end, RunCase::OffScale);
  }
  EXPECT_TRUE(run.window.goEnabled);
  if (c.end == RunCase::NotANumber || c.end == RunCase::Overflows) {
    ASSERT_TRUE(error) << "the run went on";
    EXPECT_EQ(run.window.log, std::vector<std::string>{});
    EXPECT_EQ(run.bench.callCount(sim::Operation::ADC_SetConfig), 0u);
    EXPECT_EQ(run.bench.callCount(sim::Operation::DACSetChannelCal), 0u);
    EXPECT_TRUE(run.dir.names().empty());
    return;
  }
  ASSERT_FALSE(error) << *error;
  EXPECT_DOUBLE_EQ(run.state.range.GroundOffsetCounts, c.volts / 20 * 65536);
  if (c.end == RunCase::OffScale) {
    EXPECT_EQ(run.result.outcome, RunOutcome::Stopped);
    EXPECT_EQ(run.result.message.rfind("Channel 0 ", 0), 0u) << run.result.message;
    EXPECT_TRUE(run.dir.names().empty());
    return;
  }
  EXPECT_TRUE(run.result.completed());
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const std::string name = CalFileName(static_cast<int>(ch));
    EXPECT_TRUE(std::isfinite(run.result.LowCounts[ch]));
    EXPECT_TRUE(SameText(readFile(name),
                         expectedCalText(run.result.LowCounts[ch], run.result.HighCounts[ch])))
        << name;
  }
}

std::string runCaseName(const ::testing::TestParamInfo<RunCase>& c) {
  return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(GroundOffsets, OffsetTextOverARun, ::testing::ValuesIn(kRunCases),
                         runCaseName);

}  // namespace
}  // namespace quorin
