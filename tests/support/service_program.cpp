/*
 * Runs the test service program as a child process with stdin and stdout piped and stderr
 * inherited, and exchanges control lines with it.
 */
#include "support/service_program.hpp"

namespace cv::test {

namespace {

// Puts the build-time program path first, so callers pass only the arguments.
std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), CV_TESTSERVICE_PATH);
  return args;
}

}  // namespace

ServiceProgram::ServiceProgram(std::vector<std::string> args,
                               std::map<std::string, std::optional<std::string>> env)
    : child_(command(std::move(args)), {.env = std::move(env),
                                        .in = Stdio::Pipe,
                                        .out = Stdio::Pipe,
                                        .err = Stdio::Inherit,
                                        .stop_grace_ms = 10000}) {}

std::string ServiceProgram::control(const std::string& line) {
  // If the write fails, for example because the program has ended, the answer is "" and no reply
  // is awaited.
  if (!child_.write_input(line + "\n")) return "";
  return this->line();
}

int ServiceProgram::wait() { return *child_.wait(1e9); }

}  // namespace cv::test
