/*
 * Converts drag-and-drop events between DropEvent and their JSON form, taking the stage names from
 * one table in both directions.
 */
#include "shell/drop_event.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace cv::shell {
namespace {

// Both directions use this table, so a stage has the same name in a payload and in a body.
constexpr std::array<std::pair<DropStage, std::string_view>, 4> kStages = {{
    {DropStage::Enter, "enter"},
    {DropStage::Over, "over"},
    {DropStage::Leave, "leave"},
    {DropStage::Drop, "drop"},
}};

// Only enter and drop report paths; over and leave send an empty list.
bool carries_paths(DropStage stage) {
  return stage == DropStage::Enter || stage == DropStage::Drop;
}

}  // namespace

JsonText drop_event_payload(const DropEvent& event) {
  json payload = json::object();
  for (const auto& [stage, name] : kStages)
    if (stage == event.stage) payload["type"] = name;
  payload["paths"] = carries_paths(event.stage) ? json(event.paths) : json::array();
  // Leave sends no position; every other stage sends x and y.
  if (event.stage != DropStage::Leave)
    payload["position"] = {{"x", event.position.x}, {"y", event.position.y}};
  return to_json_text(payload);
}

Result<DropEvent> parse_drop_event(const json& body) {
  if (!body.is_object()) return fail("the body must be {\"type\", \"paths\", \"position\"}");
  DropEvent event;
  auto type = body.find("type");
  bool known = false;
  // A type that is not a string, or a name outside the table, is refused.
  if (type != body.end() && type->is_string())
    for (const auto& [stage, name] : kStages)
      if (*type == name) {
        event.stage = stage;
        known = true;
      }
  if (!known) return fail("type must be \"enter\", \"over\", \"leave\" or \"drop\"");

  auto paths = body.find("paths");
  // Missing or null paths leave the list empty; each entry must be a string starting with '/'.
  if (paths != body.end() && !paths->is_null()) {
    if (!paths->is_array()) return fail("paths must be a list of absolute paths");
    for (const json& p : *paths) {
      if (!p.is_string() || !p.get_ref<const std::string&>().starts_with('/'))
        return fail("paths must be a list of absolute paths");
      event.paths.push_back(p.get<std::string>());
    }
  }
  auto position = body.find("position");
  // A missing or null position keeps DropEvent's default; x and y must both be numbers, integers
  // included, and are read as doubles.
  if (position != body.end() && !position->is_null()) {
    if (!position->is_object() || !position->contains("x") || !position->contains("y") ||
        !(*position)["x"].is_number() || !(*position)["y"].is_number())
      return fail("position must be {\"x\": number, \"y\": number}");
    event.position = {(*position)["x"].get<double>(), (*position)["y"].get<double>()};
  }
  return event;
}

}  // namespace cv::shell
