// Correction table files: one text file per target channel, holding its
// table (cal_table.h), in the current directory. The device library reads them
// back by name when a table is uploaded.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/cal_table.h"
#include "engine/pending_file.h"  // RawWrite

namespace quorin {

// "Cal", the channel in upper-case hexadecimal, ".txt": Cal0.txt .. CalF.txt.
std::string CalFileName(int channel);

// Fills the digits of `text` with the table of (low, high) and writes it to
// CalFileName(channel) in the current directory.
//
// The table goes first into a new temporary file beside it (a PendingFile,
// written in one call of `rawWrite`), which replaces the
// earlier file of that name only once every byte is written and the file is
// closed: a failed write never leaves a short table where a good one was.
// Throws FileError "Cannot create file <name>" when the file cannot be made or
// put in place, "Stream write error" when the write or the close fails, each
// with the system's reason where it gave one; the temporary is removed in both
// cases. Throws ArithmeticError when the line overflows a double anywhere in
// the table, and DivideByZeroError when high and low do not differ (the run
// stops before that can happen).
void SaveCalFile(int channel, double low, double high, CalText& text,
                 const RawWrite& rawWrite = {});

// Fills the digits of `text` with the table of a measured curve (FillCurveDigits)
// and writes it to CalFileName(channel) as SaveCalFile does, with the same
// errors. Throws ArithmeticError when the curve is not CurveIsIncreasing (the
// run stops before that can happen).
void SaveCurveCalFile(int channel, std::span<const CurvePoint> curve, CalText& text,
                      const RawWrite& rawWrite = {});

// The process id in `fileName` when it is exactly the name of a temporary file
// that SaveCalFile makes (".CalN.txt.<pid>.<hex>.tmp", N one upper-case
// hexadecimal digit, <pid> decimal and <hex> upper-case hexadecimal, both
// without leading zeros, as they are written); nothing for any other name,
// however close. Only such names are ever removed as left-over temporaries.
std::optional<long> CalTemporaryOwner(std::string_view fileName);

}  // namespace quorin
