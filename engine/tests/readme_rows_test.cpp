// The READMEs map every behaviour to `file`: `function`. A row that names a
// file that has gone, or a function its file no longer holds, sends the reader
// nowhere; this keeps every such row of the top README and the folder READMEs
// true as the code moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kSourceDir = QUORIN_SOURCE_DIR;

struct Row {
  std::string file;                    // as the README names it
  std::vector<std::string> functions;  // the names after the colon
};

// The rows of `markdown` whose last cell is "`file.cpp`: `name`, `name`".
std::vector<Row> fileFunctionRows(std::istream& markdown) {
  static const std::regex cell(R"(\|\s*`([^`]+\.(?:cpp|h|c))`:\s*([^|]*)\|\s*$)");
  static const std::regex name("`([A-Za-z_][A-Za-z0-9_:]*)`");
  std::vector<Row> rows;
  std::string line;
  std::smatch match;
  while (std::getline(markdown, line)) {
    if (line.empty() || line[0] != '|' || !std::regex_search(line, match, cell)) continue;
    Row row{.file = match[1], .functions = {}};
    const std::string names = match[2];
    for (auto it = std::sregex_iterator(names.begin(), names.end(), name);
         it != std::sregex_iterator(); ++it) {
      row.functions.push_back((*it)[1]);
    }
    rows.push_back(row);
  }
  return rows;
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder README names its own files from the folder, the others from the
// top of the tree.
std::filesystem::path resolve(const std::filesystem::path& readme, const std::string& file) {
  const auto beside = readme.parent_path() / file;
  return std::filesystem::exists(beside) ? beside : kSourceDir / file;
}

// `Class::member` is found when each part is a whole word of the file.
bool holds(const std::string& text, const std::string& qualified) {
  std::size_t start = 0;
  while (start <= qualified.size()) {
    const auto end = std::min(qualified.find("::", start), qualified.size());
    const std::regex word("\\b" + qualified.substr(start, end - start) + "\\b");
    if (!std::regex_search(text, word)) return false;
    start = end + 2;
  }
  return true;
}

TEST(ReadmeRows, EveryFileFunctionRowNamesAFileThatHoldsTheFunction) {
  int rows = 0;
  for (const char* name : {"README.md", "engine/README.md", "sim/README.md", "bench/README.md",
                           "record/README.md", "cli/README.md", "ui/README.md"}) {
    const auto readme = kSourceDir / name;
    std::ifstream in(readme);
    ASSERT_TRUE(in) << readme;
    for (const Row& row : fileFunctionRows(in)) {
      ++rows;
      const auto file = resolve(readme, row.file);
      ASSERT_TRUE(std::filesystem::is_regular_file(file)) << name << ": " << row.file;
      const std::string text = readAll(file);
      EXPECT_FALSE(row.functions.empty()) << name << ": " << row.file;
      for (const std::string& function : row.functions) {
        EXPECT_TRUE(holds(text, function)) << name << ": " << row.file << " has no " << function;
      }
    }
  }
  EXPECT_GT(rows, 50);
}

// The reading of a row: the file and every name after its colon, "..."
// aside; a row whose last cell names no file is no such row.
TEST(ReadmeRows, ARowGivesItsFileAndItsNames) {
  std::istringstream markdown(
      "| behaviour | file: function |\n"
      "|---|---|\n"
      "| the DAC presets | `bench/dac_presets.cpp`: `DACLowButtonClick`, ... |\n"
      "| the A/D display: the check box; the timer | `ADCheckClick`; `ADTimeTimer` |\n"
      "| help text | `ui/main_form.cpp`: `TMainForm::FormCreate` |\n"
      "prose with `a.cpp`: `b` |\n");
  const std::vector<Row> rows = fileFunctionRows(markdown);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file, "bench/dac_presets.cpp");
  EXPECT_EQ(rows[0].functions, std::vector<std::string>{"DACLowButtonClick"});
  EXPECT_EQ(rows[1].functions, std::vector<std::string>{"TMainForm::FormCreate"});
  EXPECT_TRUE(holds("void TMainForm::FormCreate() {", "TMainForm::FormCreate"));
  EXPECT_FALSE(holds("void TMainForm::FormCreated() {", "TMainForm::FormCreate"));
}

}  // namespace
