/*
 * Tests the TOML station profile reader with one complete profile. It checks that every item is
 * read and that a range table overrides only the keys it names. Each kind of bad input must be
 * refused with a message naming the file, the key and its line. The due date itself is not
 * overdue, and a file that cannot be read is named. Broken profiles are made from the good one by
 * a single replacement, so their line numbers stay known.
 */
#include "record/station_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace quorin::record {
namespace {

const std::string kProfile = R"(# station 3
[lab]
name = "Northfield Calibration Laboratory"
address = "12 Foundry Lane, Northfield"
authoriser = "R. Okafor"

[station]
id = "NCL-03"
temperature = 23.1
humidity = 41

[procedure]
id = "QP-AO-16"
version = "3.2"

[reference]
model = "AD-16 reference"
serial = "R-7731"
certificate = "LAB-2026-0417"
calibrated = 2026-03-02
due = 2027-03-02
gain_ppm = 30
offset_uv = 150
inl_counts = 2.5

[reference.range."+-10V"]
gain_ppm = 45
)";

TEST(StationProfile, ReadsEveryItemAndTheAccuracyOfEachRange) {
  // "station.toml" is only the name used in messages.
  const StationProfile profile = parseStationProfile(kProfile, "station.toml");
  EXPECT_EQ(profile.labName, "Northfield Calibration Laboratory");
  EXPECT_EQ(profile.authoriser, "R. Okafor");
  EXPECT_EQ(profile.stationId, "NCL-03");
  EXPECT_EQ(profile.procedureVersion, "3.2");
  // Comparing an optional with a value is false when it is empty, so this also checks the
  // temperature was read.
  EXPECT_EQ(profile.temperatureCelsius, 23.1);
  // humidity = 41 is a TOML integer, yet it is held as the double 41.0.
  EXPECT_EQ(profile.humidityPercent, 41.0);
  // [station] has no operator key, so the default stays empty for --operator to supply.
  EXPECT_FALSE(profile.operatorName);
  EXPECT_EQ(profile.reference.certificate, "LAB-2026-0417");
  EXPECT_EQ(profile.reference.due.text(), "2027-03-02");
  // ±10 V takes its own gain and the common offset and INL; the others the common figures.
  const ReferenceAccuracy wide = profile.reference.accuracyFor(3);
  EXPECT_EQ(wide.gainPpm, 45);
  EXPECT_EQ(wide.offsetMicrovolts, 150);
  EXPECT_EQ(wide.inlCounts, 2.5);
  // Range 1 has no table of its own and falls back to the common gain of 30.
  EXPECT_EQ(profile.reference.accuracyFor(1).gainPpm, 30);
}

// Replaces only the first occurrence, so `from` must be chosen to match the intended line
// uniquely.
std::string replaced(const std::string& from, const std::string& to) {
  std::string text = kProfile;
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// One broken profile and a piece its error message must contain.
struct Refusal {
  const char* name;
  std::string text;
  const char* message;  // what the error must hold: the key and its line
};

TEST(StationProfile, RefusesUnknownKeysMissingKeysAndBadValuesByKeyAndLine) {
  const Refusal cases[] = {
      {.name = "unknown key",
       .text = replaced("humidity = 41", "humidity = 41\nhumidty = 40"),
       .message = "line 11: station.humidty is not a key of a station profile"},
      {.name = "unknown table",
       .text = kProfile + "[customer]\nname = \"x\"\n",
       .message = "line 28: customer is not a key"},
      {.name = "missing key",
       .text = replaced("serial = \"R-7731\"\n", ""),
       .message = "reference.serial is missing in [reference]"},
      {.name = "missing table",
       .text = replaced("[procedure]\nid = \"QP-AO-16\"\nversion = \"3.2\"\n", ""),
       .message = "[procedure] is missing"},
      {.name = "number as text",
       .text = replaced("gain_ppm = 30", "gain_ppm = \"30\""),
       .message = "line 22: reference.gain_ppm must be a number of ppm"},
      {.name = "negative accuracy",
       .text = replaced("inl_counts = 2.5", "inl_counts = -2.5"),
       .message = "line 24: reference.inl_counts must be 0 to 1000 counts"},
      {.name = "date in quotes",
       .text = replaced("due = 2027-03-02", "due = \"2027-03-02\""),
       .message = "line 21: reference.due must be a date"},
      {.name = "due before calibrated",
       .text = replaced("due = 2027-03-02", "due = 2026-01-02"),
       .message = "line 21: reference.due must be after reference.calibrated"},
      {.name = "humidity above 100",
       .text = replaced("humidity = 41", "humidity = 410"),
       .message = "line 10: station.humidity must be 0 to 100 %RH"},
      {.name = "station id unfit for a number",
       .text = replaced("id = \"NCL-03\"", "id = \"NCL 03/a\""),
       .message = "line 8: station.id must be 1 to 32 letters"},
      {.name = "empty text",
       .text = replaced("name = \"Northfield Calibration Laboratory\"", "name = \"  \""),
       .message = "line 3: lab.name must not be empty"},
      {.name = "range that does not exist",
       .text = replaced("[reference.range.\"+-10V\"]", "[reference.range.\"+-20V\"]"),
       .message = "line 26: reference.range.\"+-20V\" is not a range"},
      {.name = "unknown key of a range",
       .text = replaced("gain_ppm = 45", "gain = 45"),
       .message = "line 27: reference.range.\"+-10V\".gain is not a key"},
      {.name = "syntax",
       .text = replaced("version = \"3.2\"", "version = 3.2.1"),
       .message = "line 14:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseStationProfile(c.text, "s.toml");
      // Reached only when the broken profile was accepted.
      ADD_FAILURE() << "taken";
    } catch (const StationProfileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      // rfind at position 0 checks that the message begins with "Station profile s.toml", naming
      // the file first.
      EXPECT_EQ(std::string(error.what()).rfind("Station profile s.toml", 0), 0u) << error.what();
    }
  }
}

TEST(StationProfile, AReferenceIsOverdueTheDayAfterItsDueDate) {
  const StationProfile profile = parseStationProfile(kProfile, "station.toml");
  // The due date is 2027-03-02: still valid on that day, overdue from the next.
  EXPECT_FALSE(referenceOverdue(profile.reference, {2027, 3, 2}));
  EXPECT_TRUE(referenceOverdue(profile.reference, {2027, 3, 3}));
  // A later year compares correctly, since dates compare as year*10000 + month*100 + day.
  EXPECT_TRUE(referenceOverdue(profile.reference, {2028, 1, 1}));
}

TEST(StationProfile, AFileThatCannotBeReadIsNamed) {
  // The inner catch checks the message, then rethrows so EXPECT_THROW also confirms the type.
  EXPECT_THROW(
      {
        try {
          loadStationProfile("no-such-folder/station.toml");
        } catch (const StationProfileError& error) {
          EXPECT_NE(std::string(error.what()).find("no-such-folder/station.toml"),
                    std::string::npos);
          throw;
        }
      },
      StationProfileError);
}

}  // namespace
}  // namespace quorin::record
