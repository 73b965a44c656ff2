/*
 * Reads a descriptor or a regular file whole under a size cap; read_regular_file checks type and
 * length by fstat first.
 */
#include "os/whole_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "os/unique_fd.hpp"

namespace cv::os {

std::optional<std::string> read_to_end(int fd, size_t max_bytes) {
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // Compared against the room left, so no sum can overflow, even with kNoReadLimit.
    if (static_cast<size_t>(n) > max_bytes - text.size()) return std::nullopt;
    text.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  // O_NONBLOCK keeps open from hanging on a FIFO before fstat refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  return read_to_end(fd.get(), max_bytes);
}

}  // namespace cv::os
