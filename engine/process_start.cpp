#include "engine/process_start.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quorin {

void openClosedStandardDescriptors() noexcept {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one that is closed; anything else means
    // the null device could not be opened, and the next number is tried.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened > 2) ::close(opened);
  }
#endif
}

void ignoreFileSizeLimitSignal() noexcept {
#ifndef _WIN32
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace quorin
