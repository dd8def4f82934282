// Where quorin-cal writes besides the working folder: the report (--report)
// and the record folder (--record). Both are checked before any board is
// touched, so that a run never ends after the whole calibration on a path it
// could have refused at once, and never writes over what it reads or over
// something that is not a file of its own.
#pragma once

#include <filesystem>
#include <string>

#include "cli/cal_options.h"
#include "engine/system_queries.h"

namespace quorin::cli {

// Refuses (UsageError, with what to do) a --report that is empty, names a
// folder, a symbolic link (dangling or not), a device or any other thing that
// is not a regular file, a correction file of the run, an input of the run
// (the library, the bench description, a file of the restored record), the
// --record folder, lies in a folder that does not exist or cannot be written,
// or is longer than the file system allows with its temporary beside it.
void checkReportPath(const CalOptions& options);

// Refuses (UsageError) a --record that exists in any form (a dangling link
// too), takes a correction file's name, lies in a folder that does not exist,
// or is longer than the file system allows.
void checkRecordPath(const CalOptions& options);

// The longest file name the file system of `folder` takes, in bytes.
std::size_t longestFileName(const std::filesystem::path& folder);

}  // namespace quorin::cli
