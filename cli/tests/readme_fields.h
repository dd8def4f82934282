// The README's tables of fields (the report's, the event stream's) as the
// tests read them, to hold them against what the program really writes.
#pragma once

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace quorin::cli::testing {

struct DocumentedField {
  std::set<std::string> types;  // "string", "number", "integer", "boolean", "object", "array",
                                // "null", "any"
  bool optional = false;        // the key may be absent
};

// The "| field | type |" tables under the README's `heading` ("## Calibration
// record"), down to the next heading of its level or above: field paths in
// backticks in the first cell ("channels[].asFound.points[].code"), the type
// in the second ("number or null", "array, optional").
inline std::map<std::string, DocumentedField> documentedFields(const std::string& heading) {
  const std::size_t level = heading.find(' ');
  std::ifstream readme(std::string(QUORIN_SOURCE_DIR) + "/README.md");
  std::map<std::string, DocumentedField> fields;
  bool inSection = false;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    const std::size_t hashes = line.find_first_not_of('#');
    if (hashes > 0 && hashes != std::string::npos && line[hashes] == ' ' && hashes <= level) {
      inSection = line == heading;
    }
    if (line.rfind("| field | type |", 0) == 0) inTable = inSection;
    if (line.empty()) inTable = false;
    if (!inTable || line.rfind("| `", 0) != 0) continue;
    const std::size_t firstBar = line.find('|', 1);
    const std::size_t secondBar = line.find('|', firstBar + 1);
    const std::string names = line.substr(1, firstBar - 1);
    std::string typeText = line.substr(firstBar + 1, secondBar - firstBar - 1);
    DocumentedField field;
    for (const char* word : {", optional", " or ", ", "}) {
      for (std::size_t at; (at = typeText.find(word)) != std::string::npos;) {
        if (std::string(word) == ", optional") field.optional = true;
        typeText.replace(at, std::strlen(word), std::string(word) == ", optional" ? "" : " ");
      }
    }
    std::istringstream types(typeText);
    for (std::string type; types >> type;) field.types.insert(type);
    for (std::size_t open = names.find('`'); open != std::string::npos;
         open = names.find('`', names.find('`', open + 1) + 1)) {
      const std::size_t close = names.find('`', open + 1);
      fields[names.substr(open + 1, close - open - 1)] = field;
    }
  }
  return fields;
}

inline bool hasType(const nlohmann::json& value, const std::set<std::string>& types) {
  return types.count("any") || (value.is_null() && types.count("null")) ||
         (value.is_string() && types.count("string")) ||
         (value.is_boolean() && types.count("boolean")) ||
         (value.is_number_integer() && types.count("integer")) ||
         (value.is_number() && types.count("number")) ||
         (value.is_object() && types.count("object")) || (value.is_array() && types.count("array"));
}

}  // namespace quorin::cli::testing
