/*
 * Opens the local files an upload sends, refusing anything but a regular file, and reads them into
 * fixed-size buffers.
 */
#include "transfers/local_read.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/sys_error.hpp"

namespace cv::transfers {

Result<os::UniqueFd> open_regular_file(const std::filesystem::path& path) {
  // Non-blocking for the open itself, so that a named pipe cannot hold the batch up.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(os::system_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os::system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFileText);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Clearing O_NONBLOCK makes later reads block as usual; a failed F_GETFL leaves the flag set.
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<size_t> read_up_to(int fd, char* buffer, size_t length) {
  size_t filled = 0;
  while (filled < length) {
    ssize_t n = ::read(fd, buffer + filled, length - filled);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return fail(os::system_error_text(errno));
    }
    // End of file stops the loop, so the count returned may be below length.
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

}  // namespace cv::transfers
