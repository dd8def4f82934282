// The rule that turns a measured error and its uncertainty into a statement
// of conformity. Simple acceptance: the error alone against the tolerance.
// Guarded acceptance (ILAC-G8 with a guard band of U): pass only when the
// whole interval error ± U lies within the tolerance, fail only when it lies
// wholly outside, and otherwise no statement can be made either way.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quorin::record {

enum class DecisionRule { Simple, Guarded };

enum class Decision { Pass, Fail, Indeterminate };

// "simple", "guarded"; none for any other text.
std::optional<DecisionRule> parseDecisionRule(const std::string& text);
const char* decisionRuleName(DecisionRule rule);
// "pass", "fail", "indeterminate", as the report and the page write them.
const char* decisionName(Decision decision);

// One point: `errorCounts` measured, `expandedCounts` its U (k = 2),
// `toleranceCounts` the limit either side of 0. A point exactly at a limit is
// within it.
Decision decide(DecisionRule rule, double errorCounts, double expandedCounts,
                double toleranceCounts);

// A channel from its points, or the run from its channels: fail when any
// fails, else indeterminate when any is, else pass. Nothing to judge is a pass
// of nothing, which the caller does not ask for.
Decision combineDecisions(std::span<const Decision> decisions);

}  // namespace quorin::record
