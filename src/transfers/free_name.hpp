// Free target names for downloads: "report (1).pdf" beside a taken "report.pdf".
#pragma once

#include <filesystem>
#include <string>

namespace cv::transfers {

inline constexpr unsigned kMaxFreeNameTries = 999;

// The n-th candidate beside dest: "{stem} ({n}).{extension}", or "{stem} ({n})" when the name
// has no extension. The extension follows the last "." unless that "." begins the name
// (".env" has none, "a." an empty one); a dest without a file name counts as "download".
std::filesystem::path free_name_candidate(const std::filesystem::path& dest, unsigned n);

// The failure of a download whose name and every candidate are taken.
std::string no_free_name_text(const std::filesystem::path& dest);

}  // namespace cv::transfers
