#include "record/decision_rule.h"

#include <cmath>

namespace quorin::record {

std::optional<DecisionRule> parseDecisionRule(const std::string& text) {
  if (text == "simple") return DecisionRule::Simple;
  if (text == "guarded") return DecisionRule::Guarded;
  return std::nullopt;
}

const char* decisionRuleName(DecisionRule rule) {
  return rule == DecisionRule::Guarded ? "guarded" : "simple";
}

const char* decisionName(Decision decision) {
  switch (decision) {
    case Decision::Pass:
      return "pass";
    case Decision::Fail:
      return "fail";
    case Decision::Indeterminate:
      return "indeterminate";
  }
  return "indeterminate";
}

Decision decide(DecisionRule rule, double errorCounts, double expandedCounts,
                double toleranceCounts) {
  // A reading that is not a number passes nothing, under either rule.
  if (!std::isfinite(errorCounts)) return Decision::Fail;
  const double error = std::fabs(errorCounts);
  if (rule == DecisionRule::Simple) {
    return error <= toleranceCounts ? Decision::Pass : Decision::Fail;
  }
  // Without a finite U the guard band is unknown: only an error that is
  // outside by itself can be stated.
  if (!std::isfinite(expandedCounts) || expandedCounts < 0) {
    return error > toleranceCounts ? Decision::Fail : Decision::Indeterminate;
  }
  if (error + expandedCounts <= toleranceCounts) return Decision::Pass;
  if (error - expandedCounts > toleranceCounts) return Decision::Fail;
  return Decision::Indeterminate;
}

Decision combineDecisions(std::span<const Decision> decisions) {
  Decision combined = Decision::Pass;
  for (const Decision decision : decisions) {
    if (decision == Decision::Fail) return Decision::Fail;
    if (decision == Decision::Indeterminate) combined = Decision::Indeterminate;
  }
  return combined;
}

}  // namespace quorin::record
