// The running program's file and arguments, taken at start, and its restart by execv. The file
// is read from /proc/self/exe before anything can replace it, so a restart after an update runs
// the new file at that path, not the replaced one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace cv::os {

struct ProgramImage {
  std::filesystem::path path;     // absolute, links resolved
  std::vector<std::string> args;  // argv as given, argv[0] included
};

// Main, at start: reads /proc/self/exe and keeps it with the arguments. Error: the cause.
Status remember_program_image(int argc, char** argv);
// What remember_program_image kept; empty before it ran or when it failed.
const ProgramImage& program_image();

// Replaces this process by a fresh run of the image. Answers only when that failed, with the
// system's description. The caller has done its clean-up; the descriptors it keeps open that
// are not close-on-exec pass to the new run.
Status restart_program(const ProgramImage& image);

// Any thread: the program runs again once its event loop has ended and the shell is gone.
void request_restart();
bool restart_requested();

}  // namespace cv::os
