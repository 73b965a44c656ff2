#include "transfers/free_name.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace cv {
namespace fs = std::filesystem;
namespace {

enum class Claim { Created, Taken, Unknown };

// Creates an empty file under the name unless any entry (a dangling link included) is there.
Claim claim(const fs::path& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return Claim::Created;
    }
    if (errno == EINTR) continue;
    return errno == EEXIST ? Claim::Taken : Claim::Unknown;
  }
}

}  // namespace

fs::path free_name_candidate(const fs::path& dest, unsigned n) {
  const std::string name = dest.filename().native();
  std::string stem = name.empty() ? std::string("download") : name;
  std::string candidate;
  const size_t dot = name.rfind('.');
  if (!name.empty() && dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    candidate = stem + " (" + std::to_string(n) + ")." + name.substr(dot + 1);
  } else {
    candidate = stem + " (" + std::to_string(n) + ")";
  }
  return dest.parent_path() / candidate;
}

TakenName take_free_name(const fs::path& dest) {
  switch (claim(dest)) {
    case Claim::Created:
      return {dest, true};
    case Claim::Unknown:
      return {dest, false};
    case Claim::Taken:
      break;
  }
  for (unsigned n = 1; n <= kMaxFreeNameTries; ++n) {
    fs::path candidate = free_name_candidate(dest, n);
    switch (claim(candidate)) {
      case Claim::Created:
        return {candidate, true};
      case Claim::Unknown:
        return {candidate, false};
      case Claim::Taken:
        break;
    }
  }
  return {dest, false};  // every candidate is taken: dest is written over
}

}  // namespace cv
