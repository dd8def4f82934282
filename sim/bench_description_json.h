// The JSON form of a bench description, as sim/README.md documents it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sim/bench_description.h"

namespace quorin::sim {

// Fields that are left out keep the defaults of defaultBenchDescription().
// Throws BenchDescriptionError naming `sourceName` and the field.
BenchDescription parseBenchDescription(std::string_view json, const std::string& sourceName);
// The same for a file of at most 1 MiB, named by its path in the errors.
BenchDescription loadBenchDescription(const std::filesystem::path& path);

}  // namespace quorin::sim
