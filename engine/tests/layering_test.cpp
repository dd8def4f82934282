// Every layer includes only what the layer rule lets it use: the rule table
// cmake/layers.txt, which the build's link check reads too, names for each
// layer folder the lower folders it may include and whether it may include
// Qt. Inside every layer, includes run one way: from a file to the files it
// builds on, never back up.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kSourceDir = QUORIN_SOURCE_DIR;

bool isSource(const std::filesystem::path& file) {
  const auto extension = file.extension();
  return extension == ".h" || extension == ".cpp" || extension == ".c";
}

struct LayerRule {
  std::string folder;
  std::set<std::string> uses;  // lower layer folders, and "Qt"
};

// The lines of the rule table: "folder target: uses..."; '#' starts a comment.
std::vector<LayerRule> parseLayerRules(std::istream& in) {
  std::vector<LayerRule> rules;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      ADD_FAILURE() << "a rule without ':': " << line;
      continue;
    }
    std::istringstream head(line.substr(0, colon));
    std::istringstream uses(line.substr(colon + 1));
    LayerRule rule;
    std::string target;
    head >> rule.folder >> target;
    for (std::string use; uses >> use;) rule.uses.insert(use);
    rules.push_back(rule);
  }
  return rules;
}

std::vector<LayerRule> layerRules() {
  std::ifstream in(kSourceDir / "cmake" / "layers.txt");
  EXPECT_TRUE(in) << "cmake/layers.txt";
  return parseLayerRules(in);
}

// Why the include on `line` of a file in `rule`'s folder breaks the rule, or
// "" when it keeps it (or is no include of ours or of Qt).
std::string breach(const LayerRule& rule, const std::vector<LayerRule>& rules,
                   const std::string& line) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::smatch match;
  if (!std::regex_search(line, match, include)) return "";
  const std::string path = match[2];
  if (match[1] == "<" && path[0] == 'Q' && rule.uses.count("Qt") == 0) {
    return rule.folder + "/ may not include Qt";
  }
  for (const LayerRule& other : rules) {
    if (other.folder == rule.folder || path.rfind(other.folder + "/", 0) != 0) continue;
    if (rule.uses.count(other.folder) == 0) {
      return rule.folder + "/ may not include " + other.folder + "/";
    }
  }
  return "";
}

TEST(Layering, EveryLayerIncludesOnlyWhatTheRuleTableLetsItUse) {
  const std::vector<LayerRule> rules = layerRules();
  ASSERT_GE(rules.size(), 5u);
  for (const LayerRule& rule : rules) {
    SCOPED_TRACE(rule.folder);
    int files = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(kSourceDir / rule.folder)) {
      if (!isSource(entry.path())) continue;
      // Test programs are outside the rule: they may run on the simulated bench.
      if (entry.path().parent_path().filename() == "tests") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        const std::string why = breach(rule, rules, line);
        EXPECT_EQ(why, "") << entry.path() << ":" << number << ": " << line;
      }
    }
    EXPECT_GT(files, 0);
  }
}

// The check itself, on a table of its own: a bench check that includes the
// simulated bench, a layer above, or Qt outside the window breaks the rule;
// the window's includes of what it may use do not.
TEST(Layering, AnIncludeTheRuleDoesNotAllowIsFound) {
  std::istringstream table(
      "# a comment\n"
      "engine quorin_engine:\n"
      "sim quorin_sim: engine\n"
      "bench quorin_bench: engine\n"
      "ui quorin_ui_lib: engine bench sim Qt\n");
  const std::vector<LayerRule> rules = parseLayerRules(table);
  ASSERT_EQ(rules.size(), 4u);
  const LayerRule& engine = rules[0];
  const LayerRule& bench = rules[2];
  const LayerRule& ui = rules[3];
  struct Case {
    const LayerRule& rule;
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {.rule = bench,
       .line = "#include \"sim/simulated_bench.h\"",
       .expected = "bench/ may not include sim/"},
      {.rule = engine,
       .line = "#  include \"ui/main_form.h\"",
       .expected = "engine/ may not include ui/"},
      {.rule = bench, .line = "#include <QWidget>", .expected = "bench/ may not include Qt"},
      {.rule = bench, .line = "#include \"engine/errors.h\"", .expected = ""},
      {.rule = bench, .line = "#include \"bench/canvas.h\"", .expected = ""},
      {.rule = ui, .line = "#include \"sim/simulated_bench.h\"", .expected = ""},
      {.rule = ui, .line = "#include <QWidget>", .expected = ""},
      {.rule = engine, .line = "// #include \"sim/simulated_bench.h\" once", .expected = ""},
      {.rule = engine, .line = "#include <string>", .expected = ""},
  };
  for (const Case& c : cases) EXPECT_EQ(breach(c.rule, rules, c.line), c.expected) << c.line;
}

// A header and its source are one unit ("cal_table" is cal_table.h with
// cal_table.cpp); unit A uses unit B when either file of A includes B's
// header. Within one layer folder those uses must form no cycle: a cycle means
// a lower file reaches back up to one that builds on it, as the correction
// table once included the file writer that fills it.
using Uses = std::map<std::string, std::set<std::string>>;

Uses unitUses(const std::string& layer) {
  const std::regex ownInclude("#\\s*include\\s*\"" + layer + R"(/([a-z0-9_]+)\.h")");
  Uses uses;
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir / layer)) {
    if (!entry.is_regular_file() || !isSource(entry.path())) continue;
    const std::string unit = entry.path().stem().string();
    uses[unit];
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (std::regex_search(line, match, ownInclude) && match[1] != unit) {
        uses[unit].insert(match[1]);
      }
    }
  }
  return uses;
}

// True when the uses reached from `unit` run in a cycle; `path` then holds the
// cycle's units, first to last and back to the first.
bool findCycle(const Uses& uses, const std::string& unit, std::vector<std::string>& path,
               std::set<std::string>& done) {
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (path[k] == unit) {
      path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k));
      path.push_back(unit);
      return true;
    }
  }
  if (done.count(unit) != 0) return false;
  path.push_back(unit);
  if (const auto it = uses.find(unit); it != uses.end()) {
    for (const std::string& used : it->second) {
      if (findCycle(uses, used, path, done)) return true;
    }
  }
  path.pop_back();
  done.insert(unit);
  return false;
}

TEST(Layering, IncludesInsideALayerNeverRunBackUp) {
  for (const LayerRule& rule : layerRules()) {
    const std::string& layer = rule.folder;
    SCOPED_TRACE(layer);
    const Uses uses = unitUses(layer);
    EXPECT_GT(uses.size(), 1u);
    std::set<std::string> done;
    for (const auto& [unit, used] : uses) {
      std::vector<std::string> path;
      if (findCycle(uses, unit, path, done)) {
        std::string cycle;
        for (const std::string& step : path) cycle += (cycle.empty() ? "" : " -> ") + step;
        ADD_FAILURE() << "units that include each other: " << cycle;
        break;
      }
    }
  }
}

// The check itself: the shape the correction table once had is a cycle, and a
// straight line of uses is none.
TEST(Layering, ACycleOfUsesIsFoundAndALineIsNot) {
  const Uses backUp = {{"cal_file", {"cal_table", "errors"}}, {"cal_table", {"cal_file"}}};
  std::vector<std::string> path;
  std::set<std::string> done;
  ASSERT_TRUE(findCycle(backUp, "cal_file", path, done));
  EXPECT_EQ(path, (std::vector<std::string>{"cal_file", "cal_table", "cal_file"}));

  const Uses line = {{"cal_file", {"cal_table", "errors"}}, {"cal_table", {"errors"}}};
  done.clear();
  for (const auto& [unit, used] : line) {
    path.clear();
    EXPECT_FALSE(findCycle(line, unit, path, done)) << unit;
  }
}

}  // namespace
