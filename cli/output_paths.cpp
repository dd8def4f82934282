/*
 * Checks the --report and --record paths of the parsed options before a run starts, and throws
 * UsageError with a remedy for each path it refuses. checkReportPath and checkRecordPath each test
 * in a fixed order: the path is empty, then what already stands there (via whatStandsAt), then
 * whether it takes a correction file's name in the working folder. The report is also compared
 * with the run's inputs, the restored record and the --record folder. Last comes the filesystem:
 * the containing folder must exist and be writable, and the name must fit the limit
 * longestFileName reports. The helpers share no state, and path comparisons use weakly_canonical
 * absolute paths.
 */
#include "cli/output_paths.h"

#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/cal_file.h"
#include "engine/pending_file.h"
#include "record/station_profile.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quorin::cli {

namespace {

namespace fs = std::filesystem;

// Goes byte by byte through unsigned char, because std::toupper on a negative char is undefined;
// bytes outside ASCII are changed only as the current C locale allows.
std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The folder a path names its last part in: "." for a bare name.
fs::path folderOf(const fs::path& path) {
  // For example, "report.json" gives "." and "out/report.json" gives "out", so later checks always
  // have a folder to examine.
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// A path that ends in a separator, ".", or ".." names a folder, whatever stands there.
bool namesFolder(const std::string& text) {
  const fs::path path(text);
  const std::string last = path.filename().string();
  // For example, "out/" has an empty filename, and "a/.." has "..".
  return last.empty() || last == "." || last == "..";
}

// The correction file whose name `path` takes in the working folder (any
// case: Windows and some mounts ignore it), or "".
std::string correctionFileAt(const fs::path& path) {
  std::error_code error;
  const fs::path here = fs::current_path(error);
  if (error) return "";
  // weakly_canonical folds "." and ".." and existing links, so "sub/../cal.txt" still compares
  // equal against the working folder. Any error makes the function answer "", so no correction
  // file is claimed.
  const fs::path absolute = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error || absolute.parent_path() != here) return "";
  const std::string name = upperCase(absolute.filename().string());
  // Tries the correction file name of each channel 0 to 15 without regard to case, and returns
  // CalFileName's own spelling for the message.
  for (int ch = 0; ch < 16; ++ch) {
    if (name == upperCase(CalFileName(ch))) return CalFileName(ch);
  }
  return "";
}

// `extra` is the number of bytes something else adds to the name, and `why` names that thing in
// the message. Example: limit 255, a name of 250 bytes and extra 10 give 260 > 255, and the
// message asks for at most 245. The limit > extra test keeps the unsigned subtraction from
// wrapping.
void checkNameLength(const std::string& option, const std::string& text, std::size_t extra,
                     const std::string& why) {
  const fs::path path(text);
  const std::size_t limit = longestFileName(folderOf(path));
  const std::size_t length = path.filename().string().size();
  if (length + extra <= limit) return;
  std::string message = option + " " + text + ": the name is " + std::to_string(length) +
                        " bytes long, and this file system takes names of at most " +
                        std::to_string(limit) + " bytes";
  if (extra > 0) {
    message += "; " + why + " adds " + std::to_string(extra) + ", so give a name of at most " +
               std::to_string(limit > extra ? limit - extra : 0) + " bytes";
  } else {
    message += ": give a shorter name";
  }
  throw UsageError(message);
}

void checkFolderOf(const std::string& option, const std::string& text) {
  const fs::path folder = folderOf(fs::path(text));
  std::error_code error;
  // With an error_code this never throws; a status that cannot be read has type none, which
  // fs::exists also treats as absent, so it is refused as a missing folder.
  const auto status = fs::status(folder, error);
  if (!fs::exists(status)) {
    throw UsageError(option + " " + text + ": the folder " + folder.string() +
                     " does not exist; make it first or choose another place");
  }
  if (!fs::is_directory(status)) {
    throw UsageError(option + " " + text + ": " + folder.string() + " is not a folder");
  }
#ifndef _WIN32
  // A folder nobody may write (or a read-only file system) is found now, not
  // after the whole calibration.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    // errno still holds the reason access() failed, for example a permission or read-only error.
    throw UsageError(option + " " + text + ": cannot write in the folder " + folder.string() +
                     ": " + std::generic_category().message(errno));
  }
#endif
}

// The files a run reads: the report must not be any of them.
std::vector<std::pair<fs::path, std::string>> runInputs(const CalOptions& options) {
  // The library path is listed only when one was given, labelled by its kind. The station profile
  // is the named file, or the default path when only stationDefault is set.
  std::vector<std::pair<fs::path, std::string>> inputs;
  if (!options.library.path.empty()) {
    inputs.emplace_back(options.library.path,
                        options.library.kind == DeviceLibraryChoice::Kind::File
                            ? "the device library"
                            : "the bench description");
  }
  if (options.stationFile || options.stationDefault) {
    inputs.emplace_back(
        options.stationFile ? fs::path(*options.stationFile) : defaultStationProfilePath(),
        "the station profile");
  }
  return inputs;
}

}  // namespace

std::size_t longestFileName(const fs::path& folder) {
#ifdef _WIN32
  (void)folder;
  return 255;  // NTFS, FAT32 and exFAT alike, in UTF-16 units
#else
  errno = 0;
  // pathconf returns -1 both on failure and when there is no limit; either case, and zero, falls
  // back to 255.
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
#endif
}

// Cheap text checks come first, then comparisons with other paths, and filesystem access to the
// folder and the name length come last. A refusal is therefore reported for the most specific
// cause.
void checkReportPath(const CalOptions& options) {
  if (!options.reportFile) return;
  const std::string& text = *options.reportFile;
  const std::string option = "--report";
  if (text.empty()) throw UsageError("--report needs a file name");
  if (namesFolder(text)) {
    throw UsageError(option + " " + text + " names a folder; give the report a file name");
  }
  const fs::path path(text);
  // An empty answer means nothing stands at the path, which is allowed, because the report will
  // create the file; "a file" means a regular file, which it may replace.
  const std::string standing = whatStandsAt(path);
  if (!standing.empty() && standing != "a file") {
    throw UsageError(option + " " + text + " is " + standing +
                     ", not a regular file: the report replaces a file of its own only; give "
                     "another name");
  }
  if (const std::string cal = correctionFileAt(path); !cal.empty()) {
    throw UsageError(option + " " + text + " would overwrite the correction file " + cal);
  }
  std::error_code error;
  // fs::equivalent needs both paths to exist, so it is tried only when a file stands at the path.
  // With an error_code it returns false on failure, so an input that cannot be compared does not
  // refuse the run.
  if (standing == "a file") {
    for (const auto& [input, what] : runInputs(options)) {
      if (fs::equivalent(path, input, error)) {
        std::string message = option;
        message.append(" ").append(text).append(" is ").append(what);
        message += " of this run, which the report must not overwrite; give another name";
        throw UsageError(message);
      }
    }
  }
  if (options.restoreFolder) {
    // A record is never changed: not its report, not any file in it.
    const fs::path folder =
        fs::weakly_canonical(fs::absolute(*options.restoreFolder, error), error);
    // Only the report's parent folder is compared, so any file name inside the record being
    // restored is refused. If canonicalisation fails the check is skipped.
    const fs::path parent = fs::weakly_canonical(fs::absolute(folderOf(path), error), error);
    if (!error && parent == folder) {
      throw UsageError(option + " " + text + " is in the record being restored, " +
                       *options.restoreFolder +
                       ", which the run reads and never changes; give another place");
    }
  }
  if (options.recordFolder) {
    const fs::path record = fs::weakly_canonical(fs::absolute(*options.recordFolder, error), error);
    const fs::path report = fs::weakly_canonical(fs::absolute(path, error), error);
    // Equality means the report path is the record folder itself, not a file inside it.
    if (!error && record == report) {
      throw UsageError(option + " " + text +
                       " is the --record folder; give the report another name");
    }
  }
  checkFolderOf(option, text);
  // The temporary written beside the report is named kPendingNameExtra bytes longer than the
  // report, so both names must fit.
  checkNameLength(option, text, kPendingNameExtra, "the temporary file written beside it");
}

void checkRecordPath(const CalOptions& options) {
  if (!options.recordFolder) return;
  const std::string& text = *options.recordFolder;
  const std::string option = "--record";
  // Unlike the report, the record may not exist in any form, so an empty answer from whatStandsAt
  // is the only one that passes.
  if (text.empty()) throw UsageError("--record needs a folder");
  const fs::path path(text);
  const std::string standing = whatStandsAt(path);
  if (standing == "a folder") {
    throw UsageError(option + " " + text +
                     ": the folder exists already; a record always goes into a new folder");
  }
  if (!standing.empty()) {
    throw UsageError(option + " " + text + ": " + standing +
                     " stands at that name; a record always goes into a new folder, so remove "
                     "it or choose another name");
  }
  if (const std::string cal = correctionFileAt(path); !cal.empty()) {
    throw UsageError(option + " " + text + " would take the name of the correction file " + cal +
                     "; choose another name");
  }
  checkFolderOf(option, text);
  // A folder gets no temporary name beside it, so extra is 0.
  checkNameLength(option, text, 0, "");
}

}  // namespace quorin::cli
