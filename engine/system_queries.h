// What the system says, in the few forms the record and the front ends ask
// for it: a file's bytes, what stands at a path, the computer's name, the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorin {

// The bytes of the file at `path`, or nothing when it is no regular file,
// is larger than `limit` or cannot be read whole.
std::optional<std::string> readFileBytes(const std::filesystem::path& path, std::uintmax_t limit);

// What stands at `path` (not followed), for a message: "a folder", "a
// symbolic link to nothing (to X)", ...; empty when nothing does.
std::string whatStandsAt(const std::filesystem::path& path);

// "2025-03-14T09:26:53Z"
std::string utcTimestamp(std::chrono::system_clock::time_point time);

// The computer's name, as the network knows it; "" when the system does not say.
std::string hostName();

}  // namespace quorin
