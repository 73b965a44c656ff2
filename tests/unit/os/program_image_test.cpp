// The program restarts itself with its original arguments, from the file now at its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/program_image.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;

TEST(ProgramImage, ThisProcessKnowsItsFileAndArguments) {
  char arg0[] = "unit_tests";
  char arg1[] = "with blank";
  char* argv[] = {arg0, arg1, nullptr};
  // The count of 2 covers both arguments; the argv array ends with a null pointer.
  ASSERT_TRUE(os::remember_program_image(2, argv).ok());
  EXPECT_TRUE(os::program_image().path.is_absolute());
  EXPECT_EQ(fs::canonical(os::program_image().path), fs::canonical("/proc/self/exe"));
  // The arguments are kept as given, argv[0] included, with no splitting at blanks.
  EXPECT_EQ(os::program_image().args, (std::vector<std::string>{"unit_tests", "with blank"}));
}

// A copy of the probe in a folder with blanks in its name must restart as the file at that path
// and keep every argument, including an empty one, which prints as an empty line.
TEST(ProgramImage, RestartRunsTheReplacedFileWithTheOriginalArguments) {
  test::TempFolder dir;
  fs::path probe = dir.root() / "probe folder" / "restart probe";
  fs::create_directories(probe.parent_path());
  fs::copy_file(CV_RESTART_PROBE_PATH, probe);
  // owner_all makes the copied probe executable by its owner.
  fs::permissions(probe, fs::perms::owner_all);

  auto run = test::run_tool({probe.string(), "one", "two words", "", "--flag=x"}, 30,
                            {.env = {{"CV_PROBE_RESTARTED", std::nullopt}}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "second\n" + probe.string() + "\none\ntwo words\n\n--flag=x\n");
}

TEST(ProgramImage, RestartWithoutAPathFails) {
  // A default ProgramImage has an empty path, and restarting from it must fail.
  EXPECT_FALSE(os::restart_program(os::ProgramImage{}).ok());
}

}  // namespace
}  // namespace cv
