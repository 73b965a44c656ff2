/*
 * Starts the development host as a child process, learns its addresses and tokens from the first
 * two lines it prints, then posts page calls to /invoke with a bearer token. The constructor must
 * read both lines before any invoke, because origin_ comes from the first.
 */
#include "support/devhost.hpp"

#include <httplib.h>

#include <stdexcept>

#include "support/environment.hpp"

namespace cv::test {

DevHost::DevHost(const std::map<std::string, std::string>& env, std::vector<std::string> extra_args,
                 std::vector<std::string> launch) {
  std::vector<std::string> args =
      launch.empty() ? std::vector<std::string>{CV_DEVHOST_PATH} : std::move(launch);
  args.insert(args.end(), {"--token", token_});
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  ChildOptions options{.err = Stdio::Inherit};
  for (const std::string& name : proxy_variables()) options.env[name] = std::nullopt;
  options.env[kUpdateEndpointVariable] = "";  // no feed, unless the caller names one
  // The caller's variables are applied last, so they can replace the empty update endpoint or put
  // back a removed proxy variable.
  for (const auto& [name, value] : env) options.env[name] = value;
  child_ = std::make_unique<ChildProcess>(std::move(args), std::move(options));
  if (!child_->started()) throw std::runtime_error("cannot start the development host");
  auto line = child_->read_line(30000);
  if (!line || line->empty()) throw std::runtime_error("the development host printed nothing");
  url_ = *line;
  const auto slash = url_.find('/', std::string_view("http://").size());
  origin_ = url_.substr(0, slash);
  auto assets = child_->read_line(30000);  // http://127.0.0.1:<port>/asset?token=<token>
  if (!assets) throw std::runtime_error("the development host printed no asset address");
  const auto asset_slash = assets->find('/', std::string_view("http://").size());
  const auto token_at = assets->find("?token=");
  if (asset_slash == std::string::npos || token_at == std::string::npos)
    throw std::runtime_error("not an asset address: " + *assets);
  asset_origin_ = assets->substr(0, asset_slash);
  // 7 is the length of "?token=", so the token is everything after it.
  asset_token_ = assets->substr(token_at + 7);
}

std::string DevHost::program_path() { return CV_DEVHOST_PATH; }

json DevHost::invoke(const std::string& cmd, const json& args, bool with_token) const {
  // The status is dropped, so a refused connection and a non-JSON answer both reach the caller
  // only as the parsed body.
  return invoke_raw(compact(json{{"cmd", cmd}, {"args", args}}), with_token).second;
}

std::pair<int, json> DevHost::invoke_raw(const std::string& body, bool with_token) const {
  httplib::Client client(origin_);
  client.set_read_timeout(120, 0);
  httplib::Headers headers;
  if (with_token) headers.emplace("Authorization", "Bearer " + token_);
  auto res = client.Post("/invoke", headers, body, "application/json");
  // With no response (refused or timed out), the status is 0 and the value is a null json.
  if (!res) return {0, json()};
  return {res->status, parse_json(res->body)};
}

}  // namespace cv::test
