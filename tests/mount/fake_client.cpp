// A stand-in for the outside mount client, built as "CindervaleClient" and "TolvaneClient":
// it records how it was started (its arguments, working folder, standard input, the other
// descriptors it got, its environment and the client settings file it found) in
// "<its own path>.<pid>.json", starts one child of its own (sleep), and then waits to be
// signalled. Built with FAKE_CLIENT_IGNORES_TERM it ignores SIGTERM. It ends by itself after
// two minutes, so none outlives a test run.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path client_settings_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base = config && *config == '/'
                      ? fs::path(config)
                      : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/") / ".config";
  return base / "CindervaleClient" / "settings.json";
}

// The descriptors above the standard three that the client was given.
json inherited_descriptors() {
  json fds = json::array();
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2 || fd == dirfd(dir)) continue;
    fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef FAKE_CLIENT_IGNORES_TERM
  signal(SIGTERM, SIG_IGN);
#endif
  alarm(120);

  json record;
  record["pid"] = getpid();
  record["argv"] = json::array();
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["cwd"] = fs::current_path().string();
  record["stdin"] = fs::read_symlink("/proc/self/fd/0").string();
  record["fds"] = inherited_descriptors();
  record["env"] = json::object();
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) record["env"][kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  record["settings"] = file_text(client_settings_file());

  pid_t child = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "60";
  char* child_argv[] = {sleep_path, seconds, nullptr};
  if (posix_spawn(&child, sleep_path, nullptr, nullptr, child_argv, environ) == 0)
    record["child"] = child;

  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string out = self.string() + "." + std::to_string(getpid()) + ".json";
  {
    std::ofstream file(out + ".tmp", std::ios::binary);
    file << record.dump();
  }
  fs::rename(out + ".tmp", out);

  for (;;) pause();
}
