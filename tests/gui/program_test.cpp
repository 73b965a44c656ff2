// The desktop program itself under a private X display: its window as the system sees it,
// a screenshot for the record, and its end on SIGTERM or SIGINT.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui/desktop_servers.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

struct SignalCase {
  int signal;
  const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class DesktopProgram : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DesktopProgram, OpensItsFramelessWindowAndEndsWithZeroOnTheSignal) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  ChildProcess program({CV_PROGRAM_PATH});

  auto found =
      run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^CINDERVALE$"}, 60);
  ASSERT_EQ(found.exit_code, 0) << found.output << program.output();
  const std::string id = found.output.substr(0, found.output.find('\n'));

  // The process goes by the program's name, not its main thread's.
  std::ifstream comm("/proc/" + std::to_string(program.pid()) + "/comm");
  std::string process_name;
  std::getline(comm, process_name);
  EXPECT_EQ(process_name, "cindervale");

  auto geometry = run_tool({"xdotool", "getwindowgeometry", id});
  EXPECT_NE(geometry.output.find("Geometry: 1180x760"), std::string::npos) << geometry.output;

  auto hints = run_tool({"xprop", "-id", id, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS"});
  EXPECT_NE(hints.output.find("minimum size: 880 by 560"), std::string::npos) << hints.output;
  EXPECT_EQ(hints.output.find("maximum size"), std::string::npos) << hints.output;
  // Flags 0x2 (decorations given), decorations 0: no system frame or title bar.
  EXPECT_NE(hints.output.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"),
            std::string::npos)
      << hints.output;

  // Time for the page to paint, then the record.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::filesystem::create_directories(CV_ARTIFACT_DIR);
  const std::string shot =
      std::string(CV_ARTIFACT_DIR) + "/desktop-window-" + GetParam().name + ".png";
  EXPECT_EQ(run_tool({"import", "-window", "root", shot}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(shot));

  program.signal(GetParam().signal);
  auto status = program.wait(20);
  ASSERT_TRUE(status.has_value()) << "the program did not end after " << GetParam().name;
  EXPECT_TRUE(WIFEXITED(*status)) << program.output();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << program.output();
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopProgram,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cv::test
