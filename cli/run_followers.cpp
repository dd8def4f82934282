/*
 * Connects a run's hooks to the --events stream and the terminal progress line. The constructor
 * sizes the progress line, and attach writes the stream's start line and installs or wraps hooks
 * in the run services and the console window. During the run, phase and the step hook report
 * progress. After it, judged, finishProgress and end write the remaining lines and compute the
 * exit status. The hooks capture `this` and options_ is a reference, so the object and the options
 * it was given must outlive the run.
 */
#include "cli/run_followers.h"

#include <cmath>

namespace quorin::cli {

RunFollowers::RunFollowers(const CalOptions& options, std::shared_ptr<EventStream> events,
                           bool progress, std::ostream& err, Clock& clock)
    : options_(options), events_(std::move(events)) {
  if (progress) {
    // The progress line counts one code per curve point, plus one more when a drift limit was
    // given; 17 points with --max-drift give 18.
    const int codes = options.points + (options.maxDrift ? 1 : 0);
    progress_ = std::make_unique<ProgressLine>(err, clock, codes);
  }
}

void RunFollowers::attach(RunServices& services, ConsoleWindow& window,
                          const ObservedLibrary& observed, const std::string& mode,
                          bool simulated) {
  // Set whether or not anything follows the run, so the target choice reaches the run even with no
  // stream and no progress line.
  services.targetDevice = options_.targetDevice;
  if (events_) {
    events_->write("start", {{"format", kEventsFormat},
                             {"tool", "quorin-cal"},
                             {"version", quorinVersion()},
                             {"mode", mode},
                             {"simulated", simulated},
                             {"serial", options_.serial ? nlohmann::ordered_json(*options_.serial)
                                                        : nlohmann::ordered_json(nullptr)}});
  }
  // With neither follower the run's hooks stay as they were, matching the promise that nothing
  // here acts.
  if (!events_ && !progress_) return;
  services.stepReached = [this, &observed](const RunStep& step) {
    if (events_) {
      events_->step(step, [&observed](std::int32_t device) { return observed.productId(device); });
    }
    if (progress_) progress_->step(step);
  };
  // Announces the as-found phase only when --as-found was asked and a measurement hook exists,
  // then calls that hook unchanged.
  if (options_.asFound && services.beforeIdentityLoads) {
    services.beforeIdentityLoads =
        [this, inner = services.beforeIdentityLoads](const ProgramState& configured) {
          phase("measureAsFound");
          inner(configured);
        };
  }
  if (!progress_) return;
  // Clears the progress line before each log line and redraws it after, so log output never mixes
  // with it on the terminal.
  window.beforeLine = [this] { progress_->beforeLogLine(); };
  window.afterLine = [this] { progress_->afterLogLine(); };
  window.onPump = [this] { progress_->pump(); };
  if (services.interruptDeferred) {
    // Said on standard error, where the progress line is: on a line of its own.
    services.interruptDeferred = [this, inner = services.interruptDeferred] {
      progress_->beforeLogLine();
      inner();
      progress_->afterLogLine();
    };
  }
}

void RunFollowers::phase(const std::string& name, int count) {
  if (events_) {
    nlohmann::ordered_json fields = {{"step", name}};
    // A count of 0 or less is left out of the line rather than written as zero.
    if (count > 0) fields["count"] = count;
    events_->write("step", fields);
  }
  if (progress_) {
    // Only "verify" and "measureAsFound" get wording of their own; any other name is shown on the
    // line as given.
    progress_->phase(name == "verify"           ? "verifying the outputs"
                     : name == "measureAsFound" ? "measuring as found"
                                                : name);
  }
}

void RunFollowers::finishProgress() {
  if (progress_) progress_->finish();
}

void RunFollowers::judged(const nlohmann::ordered_json& report) {
  if (!events_ || !report.contains("channels")) return;
  // All channels' as-found points are written before any as-left point, in report order within
  // each phase.
  for (const char* phase : {"asFound", "asLeft"}) {
    for (const auto& channel : report["channels"]) {
      const auto& measured = channel[phase];
      // The run's own two readings are in the readings lines already.
      if (!measured.is_object() || measured["source"] == "the run's readings on the 1-to-1 table") {
        continue;
      }
      for (const auto& point : measured["points"]) {
        nlohmann::ordered_json fields = {{"phase", phase},
                                         {"channel", channel["channel"]},
                                         {"code", point["code"]},
                                         {"meanCounts", point["meanCounts"]},
                                         {"errorCounts", point["errorCounts"]},
                                         {"errorMillivolts", point["errorMillivolts"]}};
        events_->write("verificationPoint", fields);
      }
    }
  }
  // Channels with no string verdict, such as those not judged, get no verdict line.
  for (const auto& channel : report["channels"]) {
    if (!channel["verdict"].is_string()) continue;
    const auto& asLeft = channel["asLeft"];
    events_->write("verdict",
                   {{"channel", channel["channel"]},
                    {"verdict", channel["verdict"]},
                    {"largestErrorCounts", asLeft.is_object() ? asLeft["largestErrorCounts"]
                                                              : nlohmann::ordered_json(nullptr)},
                    {"toleranceCounts", report["tolerance"]}});
  }
}

int RunFollowers::end(const LineEndInputs& in, const std::string& reason) {
  // The status comes from the options and inputs alone; the stream only records it, with a null
  // error when `reason` is empty.
  const int status = exitStatusFor(options_, in);
  if (events_) {
    events_->write("end", {{"outcome", in.outcome},
                           {"exitStatus", status},
                           {"error", reason.empty() ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(reason)}});
  }
  return status;
}

}  // namespace quorin::cli
