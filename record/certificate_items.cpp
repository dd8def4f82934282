/*
 * Adds a run report's certificate items to the report itself and returns the run's conformity. For
 * each channel's as-found and as-left points, judgeChannels adds an uncertainty from the station
 * profile's reference accuracy. It also adds the test uncertainty ratio and, for selected
 * channels, a decision from the as-left points under the decision rule. addCertificateItems then
 * combines those decisions into the run's outcome, rewrites the report's verdict to match, and
 * adds a "certificate" object from the inputs. The decisions read the uncertainties just written
 * into the points, so the order of these steps matters.
 */
#include "record/certificate_items.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/calibration_run.h"
#include "record/measurement_uncertainty.h"

namespace quorin::record {

namespace {

using Json = nlohmann::ordered_json;

// Marks "no value" in the uncertainty figures; tested with std::isnan and never compared directly.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

template <typename T>
Json optional(const std::optional<T>& value) {
  // An empty optional becomes JSON null rather than being left out.
  return value ? Json(*value) : Json(nullptr);
}

// Falls back when `object` is not an object, lacks `key`, or holds a non-number there.
double numberOr(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

Json uncertaintyJson(const PointUncertainty& u) {
  return {
      {"referenceLimitCounts", u.referenceLimitCounts},
      {"referenceCounts", u.referenceCounts},
      {"quantisationCounts", u.quantisationCounts},
      {"repeatabilityCounts", u.repeatabilityCounts},
      {"combinedCounts", u.combinedCounts},
      {"coverageFactor", kCoverageFactor},
      {"expandedCounts", u.expandedCounts},
      {"expandedMillivolts", u.expandedMillivolts},
  };
}

// Adds the uncertainty to every point of one measurement; returns the
// largest expanded uncertainty of its points (NaN when none was stated).
double addUncertainties(Json& measurement, const ReferenceAccuracy* accuracy,
                        const MeasurementRange& range, double offsetCounts) {
  // Without a measurement or its points, nothing is added and no largest is reported.
  if (!measurement.is_object() || !measurement.contains("points")) return kNan;
  // A missing or non-numeric scan count counts as a single scan.
  const int scans = static_cast<int>(numberOr(measurement, "scans", 1));
  double largest = kNan;
  for (Json& point : measurement["points"]) {
    const Json& mean = point["meanCounts"];
    // Without a stated reference accuracy or a measured mean, the point gets an explicit null
    // uncertainty.
    if (!accuracy || !mean.is_number()) {
      point["uncertainty"] = nullptr;
      continue;
    }
    const Json& stdDev = point["stdDevCounts"];
    // The reference's accuracy applies to what it read: the reading before
    // the ground offset was added to it.
    const PointUncertainty u = pointUncertainty(
        mean.get<double>() - offsetCounts,
        stdDev.is_number() ? std::optional<double>(stdDev.get<double>()) : std::nullopt, scans,
        *accuracy, range);
    point["uncertainty"] = uncertaintyJson(u);
    // NaN is tested first because std::max with a NaN start would depend on argument order; the
    // first stated point seeds the largest.
    largest = std::isnan(largest) ? u.expandedCounts : std::max(largest, u.expandedCounts);
  }
  measurement["largestExpandedCounts"] = std::isnan(largest) ? Json(nullptr) : Json(largest);
  return largest;
}

// One channel's decision from its as-left points; none when a point was not measured.
std::optional<Decision> channelDecision(const Json& asLeft, DecisionRule rule, double tolerance) {
  // An absent or empty as-left gives no decision, just as an unmeasured point does.
  if (!asLeft.is_object() || !asLeft.contains("points") || asLeft["points"].empty()) {
    return std::nullopt;
  }
  std::vector<Decision> decisions;
  for (const Json& point : asLeft["points"]) {
    const Json& error = point["errorCounts"];
    // One unmeasured point leaves the whole channel undecided rather than judging the rest.
    if (!error.is_number()) return std::nullopt;
    const Json& u = point["uncertainty"];
    // A point without a stated uncertainty passes NaN as its expanded uncertainty to decide.
    const double expanded = u.is_object() ? numberOr(u, "expandedCounts", kNan) : kNan;
    decisions.push_back(decide(rule, error.get<double>(), expanded, tolerance));
  }
  return combineDecisions(decisions);
}

std::string traceabilityText(const ReferenceStandard& reference) {
  std::string text = "The measurements are traceable to the SI through the reference standard " +
                     reference.model + ", serial " + reference.serial + ", calibrated " +
                     reference.calibrated.text();
  // The "by" clause appears only when the calibrating laboratory is known.
  if (!reference.calibratedBy.empty()) text += " by " + reference.calibratedBy;
  return text + " under certificate " + reference.certificate + ", due " + reference.due.text() +
         ".";
}

// Null when the inputs carry no tolerance; the tolerance in counts comes from the report.
Json toleranceJson(const CertificateInputs& in, const Json& toleranceCounts) {
  if (!in.tolerance) return nullptr;
  return {{"text", in.tolerance->text},
          {"value", in.tolerance->value},
          {"unit", toleranceUnitName(in.tolerance->unit)},
          {"counts", toleranceCounts}};
}

// The reference standard of the station profile, its accuracy and
// traceability; null without a profile.
Json referenceJson(const CertificateInputs& in) {
  if (!in.profile) return nullptr;
  const ReferenceStandard& r = in.profile->reference;
  const ReferenceAccuracy& a = r.accuracy;
  Json ranges = Json::object();
  // Range indices 0 to 3. Only ranges with their own accuracy appear, keyed by their index as
  // text.
  for (int index = 0; index < 4; ++index) {
    if (const auto& own = r.rangeAccuracy.at(static_cast<std::size_t>(index))) {
      ranges[std::to_string(index)] = {{"gainPpm", own->gainPpm},
                                       {"offsetMicrovolts", own->offsetMicrovolts},
                                       {"inlCounts", own->inlCounts}};
    }
  }
  return {
      {"model", r.model},
      {"serial", r.serial},
      {"certificate", r.certificate},
      {"calibratedBy", r.calibratedBy.empty() ? Json(nullptr) : Json(r.calibratedBy)},
      {"calibrated", r.calibrated.text()},
      {"due", r.due.text()},
      {"overdue", referenceOverdue(r, in.issued)},
      {"overdueAllowed", in.overdueAllowed},
      {"accuracy",
       {{"gainPpm", a.gainPpm},
        {"offsetMicrovolts", a.offsetMicrovolts},
        {"inlCounts", a.inlCounts}}},
      {"rangeAccuracy", ranges},
      {"traceability", traceabilityText(r)},
  };
}

Json certificateJson(const CertificateInputs& in, std::optional<Decision> decision,
                     const Json& toleranceCounts) {
  const StationProfile* profile = in.profile;
  // Reads one string member of the profile through a pointer-to-member, or null without a profile.
  const auto text = [&](const std::string StationProfile::*member) {
    return profile ? Json(profile->*member) : Json(nullptr);
  };
  return {
      {"number", optional(in.number)},
      {"issued", in.issued.text()},
      {"stationProfile", profile ? Json(profile->file) : Json(nullptr)},
      {"lab",
       {{"name", text(&StationProfile::labName)}, {"address", text(&StationProfile::labAddress)}}},
      {"station", text(&StationProfile::stationId)},
      {"procedure",
       {{"id", text(&StationProfile::procedureId)},
        {"version", text(&StationProfile::procedureVersion)}}},
      {"authoriser",
       {{"name", text(&StationProfile::authoriser)},
        {"title", profile && !profile->authoriserTitle.empty() ? Json(profile->authoriserTitle)
                                                               : Json(nullptr)}}},
      {"item", {{"serial", optional(in.serial)}, {"customer", optional(in.customer)}}},
      {"operator", optional(in.operatorName)},
      {"environment",
       {{"temperatureCelsius", optional(in.temperatureCelsius)},
        {"humidityPercent", optional(in.humidityPercent)}}},
      {"reference", referenceJson(in)},
      {"uncertainty",
       {{"stated", profile != nullptr},
        {"method", profile ? Json(uncertaintyMethodText()) : Json(kNoUncertaintyStatement)},
        {"coverageFactor", kCoverageFactor}}},
      {"decisionRule", decisionRuleName(in.rule)},
      {"tolerance", toleranceJson(in, toleranceCounts)},
      {"decision", decision ? Json(decisionName(*decision)) : Json(nullptr)},
  };
}

}  // namespace

// The same wording goes into the certificate's uncertainty method whenever a profile states the
// uncertainty.
std::string uncertaintyMethodText() {
  return "For each point, as the GUM combines them: the reference's accuracy at the reading "
         "(gain x |reading| + offset + INL, from the station profile), rectangular (/ sqrt 3); "
         "the 1-count resolution, rectangular (1 / (2 sqrt 3) count); the repeatability of the "
         "scans averaged (s / sqrt n). Combined as the root sum of squares and expanded with "
         "k = 2 (about 95 % coverage).";
}

namespace {

// Every selected channel's decision, as the certificate and the verdict list them.
struct ChannelDecisions {
  // Indexed by channel number 0 to 15; a channel numbered 16 or more is decided but not flagged
  // here.
  std::array<bool, 16> failed{};
  std::array<bool, 16> indeterminate{};
  std::vector<Decision> decisions;
  // Turns false once any selected channel with an as-left lacks a decision, which then withholds
  // the run's outcome.
  bool everyChannelJudged = true;
};

// Adds the uncertainties, the test uncertainty ratio and the decision to
// every channel of the report; the decisions when a tolerance judged them.
ChannelDecisions judgeChannels(Json& report, const CertificateInputs& in,
                               const Json& toleranceCounts) {
  const Json& rangeJson = report["range"];
  const MeasurementRange range{numberOr(rangeJson, "lowVolts", 0),
                               numberOr(rangeJson, "spanVolts", 0)};
  // -1 when the report gives no range index; accuracyFor receives it as it is.
  const int rangeIndex = static_cast<int>(numberOr(rangeJson, "index", -1));
  const double offsetCounts = numberOr(report["groundOffset"], "counts", 0);
  std::optional<ReferenceAccuracy> accuracy;
  // A zero or missing span states no accuracy, so every point's uncertainty is null.
  if (in.profile && range.spanVolts > 0) accuracy = in.profile->reference.accuracyFor(rangeIndex);
  const ReferenceAccuracy* stated = accuracy ? &*accuracy : nullptr;
  const bool judged = toleranceCounts.is_number();

  ChannelDecisions judgement;
  for (Json& channel : report["channels"]) {
    addUncertainties(channel["asFound"], stated, range, offsetCounts);
    // Only the as-left's largest expanded uncertainty feeds the test uncertainty ratio.
    const double left = addUncertainties(channel["asLeft"], stated, range, offsetCounts);
    // Both keys are set to null first, so every channel carries them even when no tolerance judges
    // it.
    channel["testUncertaintyRatio"] = nullptr;
    channel["decision"] = nullptr;
    if (!judged || !channel["asLeft"].is_object()) continue;
    const double tolerance = toleranceCounts.get<double>();
    // The ratio is computed for every channel with an as-left, selected or not; decisions below
    // are made only for selected channels.
    if (const auto ratio = testUncertaintyRatio(tolerance, left)) {
      channel["testUncertaintyRatio"] = *ratio;
    }
    if (!channel.value("selected", false)) continue;
    const auto decision = channelDecision(channel["asLeft"], in.rule, tolerance);
    if (!decision) {
      judgement.everyChannelJudged = false;
      continue;
    }
    channel["decision"] = decisionName(*decision);
    channel["verdict"] = decisionName(*decision);
    const auto k = static_cast<std::size_t>(channel.value("channel", 0));
    if (k < 16) {
      judgement.failed[k] = *decision == Decision::Fail;
      judgement.indeterminate[k] = *decision == Decision::Indeterminate;
    }
    judgement.decisions.push_back(*decision);
  }
  return judgement;
}

// The report's verdict, written before the decision rule was known, told the
// rule's outcome.
void updateVerdict(Json& verdict, const ChannelDecisions& judgement, const Conformity& conformity,
                   DecisionRule rule) {
  if (!verdict.is_object()) return;
  Json failedList = Json::array();
  Json indeterminateList = Json::array();
  for (std::size_t ch = 0; ch < 16; ++ch) {
    if (judgement.failed[ch]) failedList.push_back(ch);
    if (judgement.indeterminate[ch]) indeterminateList.push_back(ch);
  }
  // False both on a failing or indeterminate run and when no run outcome was reached.
  verdict["passed"] = conformity.run == Decision::Pass;
  verdict["failedChannels"] = failedList;
  verdict["decisionRule"] = decisionRuleName(rule);
  verdict["decision"] = conformity.run ? Json(decisionName(*conformity.run)) : Json(nullptr);
  verdict["indeterminateChannels"] = indeterminateList;
}

}  // namespace

Conformity addCertificateItems(Json& report, const CertificateInputs& in) {
  const Json toleranceCounts = report.contains("tolerance") ? report["tolerance"] : Json(nullptr);
  const ChannelDecisions judgement = judgeChannels(report, in, toleranceCounts);

  Conformity conformity;
  // Three selected channels, one with an unmeasured as-left point, give no run outcome at all,
  // even if the other two pass.
  if (toleranceCounts.is_number() && !judgement.decisions.empty() && judgement.everyChannelJudged) {
    conformity.run = combineDecisions(judgement.decisions);
  }
  // True when at least one channel carries the flag.
  const auto any = [](const std::array<bool, 16>& channels) {
    return std::count(channels.begin(), channels.end(), true) > 0;
  };
  if (any(judgement.failed)) conformity.failedChannels = ChannelListText(judgement.failed);
  if (any(judgement.indeterminate)) {
    conformity.indeterminateChannels = ChannelListText(judgement.indeterminate);
  }
  // The verdict and the certificate both read the combined outcome, so they are written only after
  // it is settled.
  updateVerdict(report["verdict"], judgement, conformity, in.rule);
  report["certificate"] = certificateJson(in, conformity.run, toleranceCounts);
  return conformity;
}

}  // namespace quorin::record
