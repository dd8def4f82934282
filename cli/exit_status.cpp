#include "cli/exit_status.h"

#include "engine/errors.h"

namespace quorin::cli {

bool referenceCall(const std::string& text) {
  // The reference is the A/D board: every call of it is named ADC_.
  return text.rfind("ADC_", 0) == 0;
}

int statusBeforeRun(const CalOptions& options, const std::exception_ptr& error) {
  if (options.exitCodes == ExitCodes::Design) return kExitUsage;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const StationError&) {
    return kExitStationFailed;
  } catch (const DeviceLibraryLoadError&) {
    // The boards' library missing on this PC is the station's; a simulated
    // bench that cannot be loaded is the script's choice of file.
    return options.library.kind == DeviceLibraryChoice::Kind::SimulatedBench ? kExitUsage
                                                                             : kExitStationFailed;
  } catch (...) {
  }
  return kExitUsage;
}

namespace {

// Whose fault a run that stopped with an error was, from the call that failed
// first, else from the error that stopped it.
int stoppedStatus(const LineEndInputs& in) {
  const RunResult& result = in.result;
  if (!result.failedCall.empty()) {
    return referenceCall(result.failedCall) ? kExitStationFailed : kExitTargetFailed;
  }
  if (!in.asFoundProblems.empty()) {
    return referenceCall(in.asFoundProblems.front()) ? kExitStationFailed : kExitTargetFailed;
  }
  try {
    if (result.error) std::rethrow_exception(result.error);
  } catch (const BoardInUseError&) {
    return kExitUsage;
  } catch (const ReadingsError&) {
    return kExitTargetFailed;  // a channel read implausibly: clipped, stuck, backwards, settling
  } catch (const DivideByZeroError&) {
    return kExitTargetFailed;  // equal readings: an output that does not move
  } catch (const ArithmeticError&) {
    // An overflow of the readings is the target's; before any reading, of the
    // typed ground offset, the script's.
    return result.readingsTaken ? kExitTargetFailed : kExitUsage;
  } catch (const ConvertError&) {
    return kExitUsage;  // a ground offset that is no number
  } catch (const DeviceError&) {
    return kExitTargetFailed;  // a restore's target of another kind or without a channel
  } catch (...) {
  }
  // A file that could not be written, or a failure of the station's program.
  return kExitStationFailed;
}

}  // namespace

int lineExitStatus(const LineEndInputs& in) {
  if (in.status == kExitUsage || in.status == kExitInterrupted) return in.status;
  // A station that lost what it was to keep has failed, whatever the board did.
  if (in.outputLost) return kExitStationFailed;
  if (in.status == kExitCompleted || in.status == kExitIndeterminate) return in.status;
  const std::string& outcome = in.outcome;
  if (outcome == "aborted") return kExitStationFailed;  // a board of the station is missing
  if (outcome == "no range") return kExitUsage;
  if (outcome == "not verified") {
    return !in.verificationProblems.empty() && referenceCall(in.verificationProblems.front())
               ? kExitStationFailed
               : kExitTargetFailed;
  }
  if (outcome == "error") return stoppedStatus(in);
  // "channels missing", "uploads failed", "out of tolerance": the target's.
  return kExitTargetFailed;
}

int exitStatusFor(const CalOptions& options, const LineEndInputs& in) {
  return options.exitCodes == ExitCodes::Line ? lineExitStatus(in) : in.status;
}

}  // namespace quorin::cli
