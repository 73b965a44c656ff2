// The test service program (cindervale-testservice) as a child process, with pipes to its
// standard input (control lines; closing it ends the program) and output (its address first).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace cv::test {

class ServiceProgram {
 public:
  // `env` changes the program's environment (nullopt removes a variable).
  explicit ServiceProgram(std::vector<std::string> args,
                          std::map<std::string, std::optional<std::string>> env = {});

  bool started() const { return child_.started(); }
  pid_t pid() const { return child_.pid(); }
  // The next line of its output ("" once it ended or after 20 s).
  std::string line() { return child_.read_line().value_or(""); }
  // A control line, answered with its reply line.
  std::string control(const std::string& line);
  void close_stdin() { child_.close_input(); }
  // The raw wait status once the program has ended.
  int wait();

 private:
  ChildProcess child_;
};

}  // namespace cv::test
