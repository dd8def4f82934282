// The engine is the bottom layer: none of its sources may include Qt, the
// Windows headers (outside the device library loader) or a layer above it.
// Inside every layer, includes run one way: from a file to the files it
// builds on, never back up.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kSourceDir = QUORIN_SOURCE_DIR;

bool isSource(const std::filesystem::path& file) {
  const auto extension = file.extension();
  return extension == ".h" || extension == ".cpp";
}

TEST(Layering, EngineIncludesNothingFromAbove) {
  const std::regex forbidden(R"(#\s*include\s*[<"](Q[A-Za-z]*|(bench|ui|cli|sim)/))");
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSourceDir / "engine")) {
    if (!isSource(entry.path())) continue;
    if (entry.path().parent_path().filename() == "tests") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      EXPECT_FALSE(std::regex_search(line, forbidden))
          << entry.path() << ":" << number << ": " << line;
    }
  }
  EXPECT_GT(files, 0);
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
  for (const char* layer : {"engine", "sim", "bench", "cli", "ui"}) {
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
