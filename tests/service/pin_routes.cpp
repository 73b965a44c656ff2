// Pins: the account's list of favourite items, toggled, removed (with everything under a
// removed folder) or replaced as a whole.
#include <algorithm>

#include "body_fields.hpp"
#include "routes.hpp"

namespace cv::testsvc {
namespace {

// "pins" is added to `extra`, so toggle's "pinned" arrives beside the full list.
Reply pins_reply(const Account& a, json extra = json::object()) {
  extra["pins"] = a.pins;
  return json_reply(extra);
}

Reply get_pins(Call& call) {
  return call.store.with_account(call.account_id, [](Account& a) { return pins_reply(a); });
}

// Every pin with an equal path is removed. When none was, a new pin is added at the end, so
// "pinned" tells which happened: toggling an existing "/a" removes it and answers false. An empty
// path is refused.
Reply toggle(Call& call) {
  const std::string* name = text_field(call.body, "name");
  const std::string* path = text_field(call.body, "path");
  const std::string* type = text_field(call.body, "type");
  if (!name || !path || !type || path->empty()) return error_reply(400, "パラメータが不正です");
  return call.store.with_account(call.account_id, [&](Account& a) {
    const size_t before = a.pins.size();
    a.pins.erase(std::remove_if(a.pins.begin(), a.pins.end(),
                                [&](const json& p) { return p["path"] == *path; }),
                 a.pins.end());
    const bool pinned = a.pins.size() == before;
    if (pinned) a.pins.push_back({{"name", *name}, {"path", *path}, {"type", *type}});
    return pins_reply(a, {{"pinned", pinned}});
  });
}

// Every element of "paths" must be a string, checked before the account is locked.
Reply remove(Call& call) {
  auto paths = call.body.find("paths");
  if (paths == call.body.end() || !paths->is_array())
    return error_reply(400, "パラメータが不正です");
  for (const auto& p : *paths)
    if (!p.is_string()) return error_reply(400, "パラメータが不正です");
  return call.store.with_account(call.account_id, [&](Account& a) {
    auto dropped = [&](const json& pin) {
      const std::string& pin_path = pin["path"].get_ref<const std::string&>();
      for (const auto& p : *paths) {
        const std::string& gone = p.get_ref<const std::string&>();
        // A pin goes when its path equals a removed path or lies under it: "/a" drops "/a" and
        // "/a/b" but not "/ab". Empty strings remove nothing.
        if (!gone.empty() && (pin_path == gone || pin_path.starts_with(gone + "/"))) return true;
      }
      return false;
    };
    a.pins.erase(std::remove_if(a.pins.begin(), a.pins.end(), dropped), a.pins.end());
    return pins_reply(a);
  });
}

// The whole list is validated before the account is touched, so one bad entry leaves the pins
// unchanged. A missing name becomes the path's base name, and a missing type becomes "file".
Reply replace(Call& call) {
  auto pins = call.body.find("pins");
  if (pins == call.body.end() || !pins->is_array()) return error_reply(400, "ピンの一覧が不正です");
  json next = json::array();
  for (const auto& p : *pins) {
    if (!text_field(p, "path")) return error_reply(400, "ピンの一覧が不正です");
    const std::string* name = text_field(p, "name");
    const std::string* type = text_field(p, "type");
    next.push_back({{"name", name ? *name : std::string(base_name(*text_field(p, "path")))},
                    {"path", *text_field(p, "path")},
                    {"type", type ? *type : "file"}});
  }
  return call.store.with_account(call.account_id, [&](Account& a) {
    a.pins = std::move(next);
    return pins_reply(a);
  });
}

}  // namespace

// The toggle, remove and replace routes take JSON bodies.
void add_pin_routes(Router& router) {
  router.add({"GET", "/api/pins", false, BodyKind::None, {}, get_pins});
  router.add({"POST", "/api/pins/toggle", false, BodyKind::Json, {}, toggle});
  router.add({"POST", "/api/pins/remove", false, BodyKind::Json, {}, remove});
  router.add({"POST", "/api/pins/replace", false, BodyKind::Json, {}, replace});
}

}  // namespace cv::testsvc
