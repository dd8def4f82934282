#include "record/record_folder.h"

#include <algorithm>
#include <vector>

#include "engine/cal_file.h"
#include "engine/errors.h"
#include "engine/pending_file.h"
#include "engine/system_queries.h"
#include "engine/working_folder.h"
#include "record/run_options.h"

namespace quorin::record {

RecordFolder::RecordFolder(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code error;
  // create_directory answers false, without an error, for a folder that is
  // there already; it is the one test that cannot race with another program.
  if (!std::filesystem::create_directory(path_, error)) {
    if (!error) {
      throw UsageError("--record " + path_.string() +
                       ": the folder exists already; a record always goes into a new folder");
    }
    // Something that is no folder: a file, or a link whose target is missing,
    // which the system reports only as "File exists".
    if (const std::string standing = whatStandsAt(path_); !standing.empty()) {
      throw UsageError("--record " + path_.string() + ": " + standing +
                       " stands at that name; a record always goes into a new folder, so remove "
                       "it or choose another name");
    }
    throw UsageError("--record " + path_.string() +
                     ": cannot create the folder: " + error.message());
  }
}

void RecordFolder::write(const std::string& name, std::string_view bytes) const {
  PendingFile(path_ / name, {.flushToDisk = true}).commit(bytes);
}

void RecordFolder::flushName() const {
  std::filesystem::path folder = std::filesystem::absolute(path_);
  if (folder.filename().empty()) folder = folder.parent_path();  // "rec/"
  if (const std::error_code error = flushFolder(folder.parent_path())) {
    throw FileError("Cannot write " + path_.string() + ": " + error.message(), error.message());
  }
}

std::size_t removeStaleRecordTemporaries(const std::filesystem::path& parent) noexcept {
  std::size_t removed = 0;
  try {
    std::vector<std::string> names = {kRecordReport, kRecordLog, kRecordCertificate};
    for (int ch = 0; ch < 16; ++ch) names.push_back(CalFileName(ch));
    const auto isRecordName = [&](const std::string& name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    const auto isTemporary = [&](const std::string& name) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& finalName) {
        return PendingFileOwner(name, finalName).has_value();
      });
    };
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code statusError;
      // A link to a folder is not followed: a record is a folder of its own.
      if (!it->is_directory(statusError) || it->is_symlink(statusError)) continue;
      bool onlyRecord = true;
      bool anyTemporary = false;
      std::error_code listError;
      for (std::filesystem::directory_iterator file(it->path(), listError), last;
           !listError && file != last && onlyRecord; file.increment(listError)) {
        const std::string name = file->path().filename().string();
        const bool temporary = isTemporary(name);
        anyTemporary = anyTemporary || temporary;
        onlyRecord = temporary || isRecordName(name);
      }
      if (!listError && onlyRecord && anyTemporary) {
        removed += removeStaleTemporaryFiles(it->path(), names);
      }
    }
  } catch (...) {
    // A name the narrow character set cannot hold, or no memory: what is
    // left waits for the next run.
  }
  return removed;
}

}  // namespace quorin::record
