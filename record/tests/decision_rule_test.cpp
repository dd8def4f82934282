/*
 * Tests decide, combineDecisions and the name functions. A table of errors around a tolerance of 2
 * counts with U = 0.5 pins where the guarded rule passes, turns indeterminate and fails, and where
 * the simple rule differs.
 */
#include "record/decision_rule.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quorin::record {
namespace {

// One row of the table; the defaults are the guarded rule, U = 0.5 and an expected pass, so a row
// states only what differs.
struct Case {
  const char* name;
  DecisionRule rule = DecisionRule::Guarded;
  double error = 0;
  double expanded = 0.5;
  Decision expected = Decision::Pass;
};

// Tolerance 2 counts, U 0.5 counts: the guarded rule's three boundaries are
// |error| + U = 2 (pass), |error| - U = 2 (indeterminate), and just past it (fail).
TEST(DecisionRule, GuardedAtItsBoundariesAndSimpleBesideIt) {
  // NaN stands both for an unknown U and for an error that is not a number.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // With no U, an error inside the tolerance is indeterminate, never a pass; a NaN error always
  // fails; the simple rule ignores U and passes |error| equal to the limit.
  const Case cases[] = {
      {.name = "well inside", .error = 0.2, .expected = Decision::Pass},
      {.name = "error + U exactly at the limit", .error = 1.5, .expected = Decision::Pass},
      {.name = "negative error, + U at the limit", .error = -1.5, .expected = Decision::Pass},
      {.name = "error + U just over", .error = 1.5001, .expected = Decision::Indeterminate},
      {.name = "error at the limit", .error = 2.0, .expected = Decision::Indeterminate},
      {.name = "error - U exactly at the limit",
       .error = -2.5,
       .expected = Decision::Indeterminate},
      {.name = "error - U just outside", .error = 2.5001, .expected = Decision::Fail},
      {.name = "far outside", .error = -40, .expected = Decision::Fail},
      {.name = "no U known: within",
       .error = 1,
       .expanded = nan,
       .expected = Decision::Indeterminate},
      {.name = "no U known: outside", .error = 2.1, .expanded = nan, .expected = Decision::Fail},
      {.name = "not a number", .error = nan, .expected = Decision::Fail},
      {.name = "simple: at the limit",
       .rule = DecisionRule::Simple,
       .error = -2.0,
       .expected = Decision::Pass},
      {.name = "simple: U ignored",
       .rule = DecisionRule::Simple,
       .error = 1.9,
       .expanded = 5,
       .expected = Decision::Pass},
      {.name = "simple: just over",
       .rule = DecisionRule::Simple,
       .error = 2.0001,
       .expected = Decision::Fail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument, 2.0, is the tolerance in counts for every row.
    EXPECT_EQ(decide(c.rule, c.error, c.expanded, 2.0), c.expected);
  }
}

TEST(DecisionRule, AFailOutweighsAnIndeterminateWhichOutweighsAPass) {
  using D = Decision;
  EXPECT_EQ(combineDecisions(std::vector{D::Pass, D::Pass}), D::Pass);
  // One indeterminate among passes makes the whole indeterminate.
  EXPECT_EQ(combineDecisions(std::vector{D::Pass, D::Indeterminate, D::Pass}), D::Indeterminate);
  // A fail wins wherever it stands in the list.
  EXPECT_EQ(combineDecisions(std::vector{D::Indeterminate, D::Fail, D::Pass}), D::Fail);
}

TEST(DecisionRule, NamesAsTyped) {
  EXPECT_EQ(parseDecisionRule("guarded"), DecisionRule::Guarded);
  EXPECT_EQ(parseDecisionRule("simple"), DecisionRule::Simple);
  // Names match case-sensitively; an unknown name gives an empty result.
  EXPECT_FALSE(parseDecisionRule("Guarded"));
  EXPECT_STREQ(decisionName(Decision::Indeterminate), "indeterminate");
}

}  // namespace
}  // namespace quorin::record
