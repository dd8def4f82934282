// The calibration station a certificate is issued from: the lab, the
// station's ID, the procedure, and the reference standard with its own
// calibration and accuracy. One hand-edited TOML file per station.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorin::record {

// A profile that cannot be used; the message names the file, the key and its line.
class StationProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;

  // Days in calendar order: 20261216.
  int ordinal() const { return year * 10000 + month * 100 + day; }
  bool operator==(const CalendarDate& other) const { return ordinal() == other.ordinal(); }
  bool operator<(const CalendarDate& other) const { return ordinal() < other.ordinal(); }
  bool operator>(const CalendarDate& other) const { return other < *this; }
  bool operator<=(const CalendarDate& other) const { return !(other < *this); }
  // "2026-12-16"
  std::string text() const;
};

// The reference's accuracy at a reading, as its maker specifies it: a part of
// the reading, a fixed offset, and the integral nonlinearity of its converter.
struct ReferenceAccuracy {
  double gainPpm = 0;           // ppm of the reading
  double offsetMicrovolts = 0;  // µV
  double inlCounts = 0;         // counts of the range the reference is set to
};

struct ReferenceStandard {
  std::string model;
  std::string serial;
  std::string certificate;   // the number of the reference's own certificate
  std::string calibratedBy;  // who issued it; may be empty
  CalendarDate calibrated;
  CalendarDate due;
  ReferenceAccuracy accuracy;
  // Where a range differs from `accuracy`: by range index 0 to 3.
  std::array<std::optional<ReferenceAccuracy>, 4> rangeAccuracy;

  ReferenceAccuracy accuracyFor(int range) const;
};

struct StationProfile {
  std::string file;  // where it was read from
  std::string labName;
  std::string labAddress;
  std::string authoriser;       // the name in the signature block
  std::string authoriserTitle;  // may be empty
  std::string stationId;
  std::string procedureId;
  std::string procedureVersion;
  // How long a calibration of this procedure holds (procedure.interval_days),
  // for the history's due dates.
  std::optional<int> intervalDays;
  // Defaults for the run, which --operator, --temperature and --humidity override.
  std::optional<std::string> operatorName;
  std::optional<double> temperatureCelsius;
  std::optional<double> humidityPercent;
  ReferenceStandard reference;
};

// Reads a profile from TOML text. `file` names it in messages. Throws
// StationProfileError for a syntax error, an unknown key, a missing key or a
// bad value, naming the key and its line.
StationProfile parseStationProfile(std::string_view text, const std::string& file);

// Reads the file. Throws StationProfileError, also when it cannot be read.
StationProfile loadStationProfile(const std::filesystem::path& file);

// Where `--station` without a file looks: QUORIN_STATION when set, else
// station.toml in the user's configuration folder ($XDG_CONFIG_HOME/quorin,
// default ~/.config/quorin; on Windows %APPDATA%\quorin).
std::filesystem::path defaultStationProfilePath();

// Whether the reference is past its due date on `today`; the due date itself
// is still within.
bool referenceOverdue(const ReferenceStandard& reference, const CalendarDate& today);

// Today's date in UTC.
CalendarDate todayUtc();

// The limits a value of the environment must keep to be taken.
inline constexpr double kLowestTemperatureCelsius = -40.0;
inline constexpr double kHighestTemperatureCelsius = 85.0;

}  // namespace quorin::record
