// cindervale-testservice [--https] [--port N] [--seed] [--accounts FILE]
// Serves the in-memory test service on 127.0.0.1. The first line of standard output is the base
// address; over HTTPS the second line is the PEM file of the CA to trust. Serves until killed or
// until standard input closes.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "account_file.hpp"
#include "control_lines.hpp"
#include "seed.hpp"
#include "test_service.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: cindervale-testservice [--https] [--port N] [--seed] [--accounts FILE]\n");
  return 2;
}

// Blocks until standard input ends or SIGINT, SIGTERM or SIGHUP arrives; every line read from
// standard input meanwhile is a control line (control_lines.hpp), answered on standard output.
void wait_for_end(int signal_fd, cv::testsvc::TestService& service) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  char buf[4096];
  std::string pending;
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (fds[0].revents) {
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        cv::Status applied =
            cv::testsvc::apply_control_line(service, std::string_view(pending).substr(0, end));
        std::printf("%s\n", applied ? "ok" : ("error: " + applied.error()).c_str());
        std::fflush(stdout);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::testsvc::ServiceOptions options;
  bool seed = false;
  std::string accounts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--https") {
      options.https = true;
    } else if (arg == "--seed") {
      seed = true;
    } else if (arg == "--accounts" && i + 1 < argc) {
      accounts = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<int>(port);
    } else {
      return usage();
    }
  }

  // The signals are taken through a descriptor, before any thread starts, so every thread
  // inherits the mask.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  int signal_fd = signalfd(-1, &mask, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::perror("cindervale-testservice: signalfd");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);

  cv::testsvc::TestService service;
  if (seed) cv::testsvc::seed_demo(service.store());
  if (!accounts.empty()) {
    if (cv::Status loaded = cv::testsvc::load_accounts(service.store(), accounts); !loaded) {
      std::fprintf(stderr, "cindervale-testservice: %s\n", loaded.error().c_str());
      return 1;
    }
  }
  cv::Status started = service.start(options);
  if (!started) {
    std::fprintf(stderr, "cindervale-testservice: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("%s\n", service.base_url().c_str());
  if (options.https) std::printf("%s\n", service.ca_file().c_str());
  std::fflush(stdout);

  wait_for_end(signal_fd, service);
  service.stop();
  close(signal_fd);
  return 0;
}
