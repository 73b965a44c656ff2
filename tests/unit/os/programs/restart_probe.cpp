// Restarts itself once. The first run replaces its own file by a fresh copy (as an update
// would) and restarts; the second run prints "second", its program path and its arguments,
// one a line.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "os/program_image.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (auto st = cv::os::remember_program_image(argc, argv); !st) {
    std::printf("no image: %s\n", st.error().c_str());
    return 1;
  }
  const cv::os::ProgramImage& image = cv::os::program_image();
  if (!getenv("CV_PROBE_RESTARTED")) {
    setenv("CV_PROBE_RESTARTED", "1", 1);
    fs::path fresh = image.path.string() + ".new";
    std::error_code ec;
    fs::copy_file(image.path, fresh, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(fresh, image.path, ec);
    if (ec) {
      std::printf("no update: %s\n", ec.message().c_str());
      return 1;
    }
    std::fflush(stdout);
    auto st = cv::os::restart_program(image);
    std::printf("no restart: %s\n", st.error().c_str());
    return 1;
  }
  std::printf("second\n%s\n", image.path.c_str());
  for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
  return 0;
}
