/*
 * Answers system questions in the forms messages and the record use: what kind of entry stands at
 * a path without following links, a regular file's bytes under a size cap, a UTC timestamp, and
 * the host name. Each function reports failure through an empty or absent result, using
 * std::error_code with the filesystem calls, and none shares state with another.
 */
#include "engine/system_queries.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorin {

namespace fs = std::filesystem;

std::string whatStandsAt(const fs::path& path) {
  std::error_code error;
  // Not following the link lets a link be reported as a link rather than as its target.
  const auto status = fs::symlink_status(path, error);
  if (error || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
    return "";
  }
  switch (status.type()) {
    case fs::file_type::regular:
      return "a file";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::symlink: {
      const fs::path target = fs::read_symlink(path, error);
      // fs::status follows the link, so a missing target reads as not existing.
      const bool dangling = !fs::exists(fs::status(path, error));
      return std::string(dangling ? "a symbolic link to nothing" : "a symbolic link") + " (to " +
             target.string() + ")";
    }
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "something that is not a file";
  }
}

std::optional<std::string> readFileBytes(const fs::path& path, std::uintmax_t limit) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, error);
  // Checking the cap before allocating means an oversized file never gets a buffer.
  if (error || size > limit) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream file(path, std::ios::binary);
  // The peek catches a file that grew after its size was taken: 10 bytes read from a file now 12
  // long leaves a byte to peek, so nothing is returned.
  if (!file.read(bytes.data(), static_cast<std::streamsize>(size)) ||
      file.peek() != std::ifstream::traits_type::eof()) {
    return std::nullopt;
  }
  return bytes;
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
#ifdef _WIN32
  // The Windows runtime keeps gmtime's result per thread.
  utc = *std::gmtime(&seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string hostName() {
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size)) return std::string(name, size);
  const char* variable = std::getenv("COMPUTERNAME");
  return variable ? variable : "";
#else
  char name[256] = {};
  // The zero-filled buffer keeps its last byte out of the call, so the name stays terminated even
  // when cut short.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
#endif
}

}  // namespace quorin
