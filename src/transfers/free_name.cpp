/*
 * Builds the numbered names a unique download tries, and the message shown when all of them are
 * taken.
 */
#include "transfers/free_name.hpp"

#include <string>

#include "util/utf8.hpp"

namespace cv::transfers {
namespace fs = std::filesystem;

fs::path free_name_candidate(const fs::path& dest, unsigned n) {
  const std::string name = dest.filename().native();
  std::string stem = name.empty() ? std::string("download") : name;
  std::string candidate;
  const size_t dot = name.rfind('.');
  // With n = 2: "report.pdf" gives "report (2).pdf", ".env" gives ".env (2)", and "a." gives "a
  // (2).".
  if (!name.empty() && dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    candidate = stem + " (" + std::to_string(n) + ")." + name.substr(dot + 1);
  } else {
    candidate = stem + " (" + std::to_string(n) + ")";
  }
  return dest.parent_path() / candidate;
}

std::string no_free_name_text(const fs::path& dest) {
  return "保存先に空いている名前がありません: " + to_valid_utf8(dest.filename().native()) +
         " と (1) から (" + std::to_string(kMaxFreeNameTries) +
         ") までの名前はすべて使われています";
}

}  // namespace cv::transfers
