// What a calibration certificate states beyond the measurement: who issued
// it and from which station, the item and its customer, the conditions, the
// reference standard and its traceability, the uncertainty of every point and
// the rule by which each channel was judged. Added to a quorin-report/1
// document only when the run asked for any of it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "record/decision_rule.h"
#include "record/station_profile.h"
#include "record/tolerance.h"

namespace quorin::record {

struct CertificateInputs {
  const StationProfile* profile = nullptr;  // none: no uncertainty can be stated
  DecisionRule rule = DecisionRule::Simple;
  std::optional<Tolerance> tolerance;  // as given; the report's `tolerance` holds its counts
  std::optional<std::string> number;   // the certificate number of a record
  CalendarDate issued;
  std::optional<std::string> serial;
  std::optional<std::string> customer;
  std::optional<std::string> operatorName;  // the option's, else the profile's
  std::optional<double> temperatureCelsius;
  std::optional<double> humidityPercent;
  bool overdueAllowed = false;  // --allow-overdue-reference
};

// What the judgement of the run came to, for the exit status and standard error.
struct Conformity {
  std::optional<Decision> run;  // none without a tolerance or an as-left measurement
  std::string failedChannels;   // "3, 7-9"; empty when none
  std::string indeterminateChannels;
};

// Adds `certificate` and, per channel, the uncertainty of every measured
// point, the test uncertainty ratio and the decision; with a tolerance the
// run's `verdict` and each channel's `verdict` follow the rule.
Conformity addCertificateItems(nlohmann::ordered_json& report, const CertificateInputs& inputs);

// The sentence the run prints when no profile gives the reference's accuracy.
inline constexpr const char* kNoUncertaintyStatement =
    "No measurement uncertainty can be stated: no station profile gives the reference's "
    "accuracy (--station).";

// How the uncertainty was obtained, for the report and the page.
std::string uncertaintyMethodText();

}  // namespace quorin::record
