/*
 * Applies one control line to the running service. The first key found wins, in the order
 * clear_faults, job_step_ms, age_trash_s, fault, and any other members of the object are ignored.
 */
#include "control_lines.hpp"

#include "util/json.hpp"

namespace cv::testsvc {

Status apply_control_line(TestService& service, std::string_view line) {
  const json command = cv::parse_json(line);
  if (!command.is_object()) return cv::fail("a control line is one JSON object");
  // Only the key's presence counts, so {"clear_faults": false} clears as well.
  if (command.contains("clear_faults")) {
    service.faults().clear();
    return ok_status();
  }
  if (auto step = command.find("job_step_ms"); step != command.end()) {
    // A negative or fractional value is refused before it becomes a duration.
    if (!step->is_number_unsigned()) return cv::fail("job_step_ms must be a whole number");
    service.store().set_job_step(std::chrono::milliseconds(step->get<uint64_t>()));
    return ok_status();
  }
  if (auto age = command.find("age_trash_s"); age != command.end()) {
    if (!age->is_number_unsigned()) return cv::fail("age_trash_s must be a whole number");
    service.store().age_trash(std::chrono::seconds(age->get<uint64_t>()));
    return ok_status();
  }
  auto spec = command.find("fault");
  if (spec == command.end() || !spec->is_object()) return cv::fail("unknown control line");
  Fault fault;
  try {
    // at() throws on a missing path and get() on a wrong type; both become the "bad fault"
    // failure, so a bad line adds nothing. Members left out keep Fault's defaults, such as times 1
    // and no status.
    fault.path = spec->at("path").get<std::string>();
    if (spec->contains("method")) fault.method = spec->at("method").get<std::string>();
    if (spec->contains("status")) fault.status = spec->at("status").get<int>();
    if (spec->contains("body")) fault.body = spec->at("body").get<std::string>();
    if (spec->contains("delay_ms"))
      fault.delay = std::chrono::milliseconds(spec->at("delay_ms").get<int>());
    if (spec->contains("times")) fault.times = spec->at("times").get<int>();
  } catch (const json::exception& e) {
    return cv::fail(std::string("bad fault: ") + e.what());
  }
  service.faults().add(std::move(fault));
  return ok_status();
}

}  // namespace cv::testsvc
