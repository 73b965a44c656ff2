// Runs the page's commands through the command table against the in-memory test service over
// real loopback sockets: an AppHandle without a shell, the real context and a fresh AppState, with
// HOME and the XDG folders in a temporary home so the settings file is the test's own.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "config/context.hpp"
#include "service/session.hpp"
#include "service/test_service.hpp"
#include "settings/settings.hpp"
#include "support/service_rig.hpp"
#include "support/stored_session.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {

// The answer is the error text `expected` when `error`, else the answer text `expected`.
inline void expect_answer(const Result<std::string>& answer, bool error,
                          std::string_view expected) {
  if (error && answer.ok()) {
    ADD_FAILURE() << "answered " << *answer << " where the error " << expected << " belongs";
  } else if (error) {
    EXPECT_EQ(answer.error(), expected);
  } else if (!answer.ok()) {
    ADD_FAILURE() << "failed with " << answer.error() << " where the answer " << expected
                  << " belongs";
  } else {
    EXPECT_EQ(*answer, expected);
  }
}

// The service, the home and the state with the calls on them, for a fixture of any kind
// (ServiceCommandTest below, or one with parameters of its own).
class ServiceCommands {
 protected:
  // Starts the service (HTTP or HTTPS, trusted through SSL_CERT_FILE) with no proxy in the way.
  void start_service(bool https = false) {
    ASSERT_TRUE(rig.start({.https = https, .email = ""}).ok());
  }
  // Every request the service saw kept to its interface.
  void expect_no_violations() { EXPECT_THAT(svc.log().violations(), ::testing::IsEmpty()); }

  static std::shared_ptr<const AppContext> context() {
    static const auto built = std::make_shared<const AppContext>(build_context());
    return built;
  }
  AppHandle app() const { return AppHandle(nullptr, context(), state); }

  // Starts a command; the future gives its answer text or error text.
  std::future<Result<shell::JsonText>> start_call(const std::string& name, const json& args) {
    return start_raw_call(name, compact(args));
  }
  // The same with the arguments' text as the page sent it.
  std::future<Result<shell::JsonText>> start_raw_call(const std::string& name,
                                                      std::string args_text) {
    AppHandle a = app();
    auto promise = std::make_shared<std::promise<Result<shell::JsonText>>>();
    auto future = promise->get_future();
    shell::CommandCall call{name, std::move(args_text), [promise](Result<shell::JsonText> r) {
                              promise->set_value(std::move(r));
                            }};
    EXPECT_TRUE(app::invoke_handler(a, call)) << name;
    return future;
  }
  static Result<std::string> finish_call(std::future<Result<shell::JsonText>>& future) {
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
      return fail("no answer in 120 s");
    Result<shell::JsonText> r = future.get();
    if (!r) return std::move(r).take_error();
    return r->text;
  }
  // The answer text exactly as the page receives it.
  Result<std::string> call_text(const std::string& name, const json& args = json::object()) {
    auto future = start_call(name, args);
    return finish_call(future);
  }
  Result<json> call(const std::string& name, const json& args = json::object()) {
    auto text = call_text(name, args);
    if (!text) return std::move(text).take_error();
    return parse_json(*text);
  }

  // Puts a session for the credential in the slot, as a sign-in would.
  void store_test_session(service::Credential credential, const std::string& root) {
    Status stored = store_session_on(*state, svc.base_url(), std::move(credential), root);
    ASSERT_TRUE(stored.ok()) << stored.error();
  }
  bool signed_in() const { return state->session_slot.current().has_value(); }

  std::filesystem::path settings_file() const {
    return home.config() / std::string(context()->identifier) / "settings.json";
  }
  std::optional<std::string> settings_text() const { return home.read(settings_file()); }
  settings::Settings settings() const { return settings::load_settings(app()); }
  void save(const settings::Settings& s) const {
    ASSERT_TRUE(settings::save_settings(app(), s).ok());
  }

  // An address where nothing listens: a port bound and closed again.
  static std::string unreachable_url() {
    testsvc::TestService gone;
    EXPECT_TRUE(gone.start().ok());
    std::string url = gone.base_url();
    gone.stop();
    return url;
  }

  TempHome home;
  ServiceRig rig;
  testsvc::TestService& svc = rig.svc;
  std::shared_ptr<service::AppState> state = std::make_shared<service::AppState>();
};

class ServiceCommandTest : public ::testing::Test, public ServiceCommands {
 protected:
  void TearDown() override { expect_no_violations(); }
};

}  // namespace cv::test
