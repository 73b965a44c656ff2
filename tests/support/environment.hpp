// Guards for this process's environment: variables changed for the life of an owner and put
// back when it goes, and the one list of proxy variables a test must clear so that nothing of
// the machine's network setup stands between it and its loopback servers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {

// The program reads its update feed from this address when the variable is set, and from none
// when it is empty: every test start sets it, so that no test asks for the service's own host.
inline constexpr const char* kUpdateEndpointVariable = "CINDERVALE_TEST_UPDATE_ENDPOINT";

// Every variable through which libcurl, GIO or WebKit could send a request to a proxy:
// "<scheme>_proxy" in both cases, "all_proxy", "socks_proxy" and "no_proxy".
const std::vector<std::string>& proxy_variables();

// Changes variables of this process's environment and restores each one, as it was before its
// first change, when the guard goes.
class EnvironmentGuard {
 public:
  EnvironmentGuard() = default;
  ~EnvironmentGuard();
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  // Sets the variable, or with nullopt removes it.
  void set(const std::string& name, std::optional<std::string> value);
  // Removes every proxy variable.
  void clear_proxies();

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, std::optional<std::string> value) {
    guard_.set(name, std::move(value));
  }

 private:
  EnvironmentGuard guard_;
};

// No proxy of the machine's environment reaches the loopback servers of a test.
class NoProxyEnv {
 public:
  NoProxyEnv() { guard_.clear_proxies(); }

 private:
  EnvironmentGuard guard_;
};

// This process's environment as "NAME=value" entries, with `changes` applied (nullopt removes a
// variable): the environment of a child process.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace cv::test
