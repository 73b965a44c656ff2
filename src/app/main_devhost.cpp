// The development host: the real core behind the headless shell, for the page tests and for
// trying the program in any browser. Prints the page's address as its first line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/run.hpp"
#include "os/program_image.hpp"
#include "os/whole_file.hpp"
#include "shells/headless/headless_shell.hpp"

int main(int argc, char** argv) {
  (void)cv::os::remember_program_image(argc, argv);  // without it a restart reports its failure
  cv::headless::HeadlessOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--token" && i + 1 < argc) {
      options.token = argv[++i];
    } else if (arg == "--update-endpoint" && i + 1 < argc) {
      options.updater.endpoint = argv[++i];
    } else if (arg == "--update-pubkey" && i + 1 < argc) {
      auto key = cv::os::read_regular_file(argv[++i]);
      if (!key) {
        std::fprintf(stderr, "cannot read the public key file %s\n", argv[i]);
        return 2;
      }
      options.updater.pubkey = std::move(*key);
    } else if (arg == "--update-target" && i + 1 < argc) {
      options.updater.target = std::filesystem::absolute(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: cindervale-devhost [--port N] [--token T] [--update-endpoint URL]"
                   " [--update-pubkey FILE] [--update-target FILE]\n");
      return 2;
    }
  }
  cv::app::run(std::make_unique<cv::headless::HeadlessShell>(std::move(options)));
}
