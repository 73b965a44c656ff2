/*
 * Builds the updater rows, check and download_and_install. On the main thread, each call builds
 * its settings from the context's updater configuration, the test variable and the overrides, and
 * a bad setting fails the call early. The updater's work then runs on the task pool, which also
 * replies. Download progress reaches every window as "updater-progress" events. Building the table
 * also starts a task that removes leftovers beside the install target.
 */
#include "shell/updater_commands.hpp"

#include <cstdlib>
#include <memory>

#include "config/context.hpp"
#include "os/program_image.hpp"
#include "os/task_pool.hpp"
#include "update/updater.hpp"

namespace cv::shell {
namespace {

// Set, it replaces the configured feed address: the tests point it at loopback, or with the
// empty text at no feed at all, so that no test start asks for the service's own host.
constexpr const char* kTestEndpointVariable = "CINDERVALE_TEST_UPDATE_ENDPOINT";

// The file an install replaces: the running program's, unless overridden.
std::filesystem::path target_of(const UpdaterOverrides& overrides) {
  // An empty override target falls back to the program's path.
  return overrides.target.empty() ? os::program_image().path : overrides.target;
}

// The configured updater with the overrides.
Result<update::UpdaterSettings> settings_of(const AppContext& context,
                                            const UpdaterOverrides& overrides) {
  const json config = parse_json(context.updater_config);
  update::UpdaterSettings s;
  if (config.is_object()) {
    auto endpoints = config.find("endpoints");
    // Only the first endpoint is used, and only when it is a string; a configuration that is not
    // an object leaves both the endpoint and the pubkey empty.
    if (endpoints != config.end() && endpoints->is_array() && !endpoints->empty() &&
        endpoints->front().is_string())
      s.endpoint = endpoints->front().get<std::string>();
    auto pubkey = config.find("pubkey");
    if (pubkey != config.end() && pubkey->is_string()) s.pubkey = pubkey->get<std::string>();
  }
  // Precedence is configuration, then the variable, then a non-empty override. A variable set to
  // the empty text blanks the endpoint, so with no override the check below fails.
  if (const char* endpoint = std::getenv(kTestEndpointVariable)) s.endpoint = endpoint;
  if (!overrides.endpoint.empty()) s.endpoint = overrides.endpoint;
  if (!overrides.pubkey.empty()) s.pubkey = overrides.pubkey;
  s.target = target_of(overrides);
  s.current_version = context.version;
  // The endpoint is checked before the target, so a call with neither reports the missing
  // endpoint.
  if (s.endpoint.empty()) return fail("更新の確認先が設定されていません");
  if (s.target.empty()) return fail("プログラムのパスが分かりません");
  return s;
}

json offer_answer(const update::UpdateOffer& offer) {
  // Absent notes or a missing date become JSON null, so the page sees "body": null rather than no
  // key.
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? json(*t) : json(); };
  return json{{"version", offer.version},
              {"currentVersion", offer.current_version},
              {"body", text_or_null(offer.notes)},
              {"date", text_or_null(offer.date)}};
}

json progress_payload(const update::DownloadProgress& p) {
  switch (p.kind) {
    case update::DownloadProgress::Kind::Started: {
      json payload{{"event", "Started"}};
      // contentLength appears only when the length is known; for example {"event": "Started"} when
      // it is not.
      if (p.content_length) payload["contentLength"] = *p.content_length;
      return payload;
    }
    case update::DownloadProgress::Kind::Chunk:
      return json{{"event", "Progress"}, {"chunkLength", p.chunk_length}};
    case update::DownloadProgress::Kind::Finished:
      break;
  }
  // Finished, and any kind outside the three listed, answers {"event": "Finished"}.
  return json{{"event", "Finished"}};
}

// Runs `work` on the task pool and answers the call with what it gives.
void on_task(ShellCommandCall& call, std::function<Result<json>()> work) {
  // The reply is moved into one shared ReplyFn, so the copyable task and the spawn-failure path
  // below share it, and only one of them calls it.
  auto reply = std::make_shared<ReplyFn>(std::move(call.reply));
  Status started = os::spawn_task([reply, work = std::move(work)] { (*reply)(as_answer(work())); });
  if (!started) (*reply)(std::move(started).take_error());
}

Result<json> check(update::Updater& updater, const update::UpdaterSettings& settings) {
  auto offer = updater.check(settings);
  if (!offer) return std::move(offer).take_error();
  // No offer answers null; an offer answers its version, current version, body and date.
  return *offer ? offer_answer(**offer) : json(nullptr);
}

Result<json> download_and_install(update::Updater& updater, const update::UpdaterSettings& settings,
                                  Shell& shell) {
  Status installed =
      updater.download_and_install(settings, [&shell](const update::DownloadProgress& p) {
        shell.emit("updater-progress", to_json_text(progress_payload(p)));
      });
  if (!installed) return std::move(installed).take_error();
  return json(nullptr);
}

}  // namespace

ShellCommandTable updater_commands(const UpdaterOverrides& overrides) {
  // What installs of a killed run left beside the target goes, off the main thread.
  (void)os::spawn_task([target = target_of(overrides)] {
    if (!target.empty()) update::remove_update_leftovers(target);
  });
  return {
      {"plugin:updater|check",
       [overrides](ShellCommandCall& call) {
         auto settings = settings_of(call.host.context, overrides);
         if (!settings) return call.reply(std::move(settings).take_error());
         // The copied updater pointer keeps the updater alive while the task works, even if the
         // host lets go of it.
         on_task(call, [updater = call.host.updater, settings = std::move(*settings)] {
           return check(*updater, settings);
         });
       }},
      {"plugin:updater|download_and_install",
       [overrides](ShellCommandCall& call) {
         auto settings = settings_of(call.host.context, overrides);
         if (!settings) return call.reply(std::move(settings).take_error());
         on_task(call, [updater = call.host.updater, settings = std::move(*settings),
                        shell = &call.host.shell] {
           return download_and_install(*updater, settings, *shell);
         });
       }},
  };
}

}  // namespace cv::shell
