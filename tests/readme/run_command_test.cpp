// The README's run command, run as a user types it at the top of the tree (ctest starts these
// tests there): the script builds (a moment when the build is up to date) and then starts the
// program that the build made, the development host with --devhost, else the window.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "gui/desktop_servers.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

// The script's build step, when nothing needs building, takes seconds; this only bounds a hang.
constexpr int kStartMs = 240'000;

// The command as the README writes it, relative to the top of the tree.
std::vector<std::string> run_command(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"bash", "scripts/run.sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

ChildOptions options_without_proxy() {
  ChildOptions options{.in = Stdio::Null, .err = Stdio::Inherit};  // the build's output: the log
  for (const std::string& name : proxy_variables()) options.env[name] = std::nullopt;
  return options;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

class ReadmeRunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_regular_file("scripts/run.sh"))
        << "not started at the top of the tree: " << std::filesystem::current_path();
  }
  TempHome home;
};

TEST_F(ReadmeRunCommand, WithDevhostPrintsTheAddressAndServesThePage) {
  ChildProcess script(run_command({"--devhost"}), options_without_proxy());
  ASSERT_TRUE(script.started());
  auto line = script.read_line(kStartMs);
  ASSERT_TRUE(line.has_value()) << "no address; it wrote: " << script.output();

  std::smatch parts;
  const std::regex address(R"(^(http://127\.0\.0\.1:[0-9]+)(/\?token=[^\s&]+)$)");
  ASSERT_TRUE(std::regex_match(*line, parts, address)) << *line;
  EXPECT_EQ(process_name(script.pid()), "cindervale-devh");  // the host itself, not the script

  httplib::Client client(parts[1].str());
  client.set_read_timeout(30, 0);
  auto page = client.Get(parts[2].str());
  ASSERT_TRUE(page) << "the address does not answer";
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  EXPECT_FALSE(script.wait(0).has_value()) << "the host ended: " << script.output();
}

TEST_F(ReadmeRunCommand, WithoutArgumentsOpensTheWindowAndStaysUp) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok());
  ChildOptions options = options_without_proxy();
  options.stop_signal = SIGTERM;
  ChildProcess script(run_command(), options);
  ASSERT_TRUE(script.started());

  // Looked for while the script runs: one that ends early opens no window.
  bool shown = false, ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (!shown && !ended && std::chrono::steady_clock::now() < deadline) {
    ended = script.wait(0.5).has_value();
    shown =
        run_tool({"xdotool", "search", "--onlyvisible", "--name", "^CINDERVALE$"}, 10).exit_code ==
        0;
  }
  ASSERT_TRUE(shown) << (ended ? "the script ended without a window: " : "no window: ")
                     << script.output();
  EXPECT_EQ(process_name(script.pid()), "cindervale");  // the program itself, not the script

  // It lives on with its window until it is ended, and ends well then.
  EXPECT_FALSE(script.wait(3).has_value()) << "the program ended: " << script.output();
  script.signal(SIGTERM);
  auto status = script.wait(20);
  ASSERT_TRUE(status.has_value()) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << script.output();
}

}  // namespace
}  // namespace cv::test
