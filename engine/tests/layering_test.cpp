// The engine is the bottom layer: none of its sources may include Qt, the
// Windows headers (outside the device library loader) or a layer above it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(Layering, EngineIncludesNothingFromAbove) {
  const std::regex forbidden(R"(#\s*include\s*[<"](Q[A-Za-z]*|(bench|ui|cli|sim)/))");
  const std::filesystem::path engine = std::filesystem::path(QUORIN_SOURCE_DIR) / "engine";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(engine)) {
    const auto extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp") continue;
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

}  // namespace
