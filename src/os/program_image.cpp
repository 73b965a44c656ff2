/*
 * Keeps the executable path and arguments recorded at startup in a function-local static, plus an
 * atomic restart flag. restart_program replaces the process with that image through execv.
 * remember_program_image must run first; until then the path is empty and restarting fails.
 */
#include "os/program_image.hpp"

#include <errno.h>
#include <unistd.h>

#include <atomic>

#include "os/sys_error.hpp"

namespace cv::os {
namespace {

ProgramImage& image_slot() {
  // Built on first use, so every caller shares one image.
  static ProgramImage image;
  return image;
}

std::atomic<bool> g_restart{false};

}  // namespace

void request_restart() { g_restart = true; }
bool restart_requested() { return g_restart; }

Status remember_program_image(int argc, char** argv) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  ProgramImage& image = image_slot();
  image.path = std::move(path);
  image.args.assign(argv, argv + argc);
  return ok_status();
}

const ProgramImage& program_image() { return image_slot(); }

Status restart_program(const ProgramImage& image) {
  if (image.path.empty()) return fail("the program's path is not known");
  std::vector<char*> argv;
  // argv[0] is the recorded first argument, else the executable path.
  std::string first = image.args.empty() ? image.path.string() : image.args.front();
  argv.push_back(first.data());
  // Copies of the remaining arguments give mutable char pointers for execv.
  std::vector<std::string> rest(image.args.size() > 1 ? image.args.begin() + 1 : image.args.end(),
                                image.args.end());
  for (auto& arg : rest) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(image.path.c_str(), argv.data());
  // Reached only when execv fails.
  return fail(system_error_text(errno));
}

}  // namespace cv::os
