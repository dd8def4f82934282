// What each program does first thing in main, before it opens anything.
#pragma once

namespace quorin {

// Opens each of the descriptors 0, 1 and 2 that is closed on the null
// device. A program started with standard output or error closed (as some
// service managers start one) would otherwise hand that number to the first
// file it opens, and its log or its error text would go into that file. POSIX
// only; a Windows program has no such numbers to give away.
void openClosedStandardDescriptors() noexcept;

// A write that reaches the file size limit (ulimit -f) fails with "File too
// large" instead of the signal ending the process with nothing said, so the
// file's writer reports it with the file's name like any other failed write.
void ignoreFileSizeLimitSignal() noexcept;

}  // namespace quorin
