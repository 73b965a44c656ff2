// Dropped files as a test or the shell describes them: the description is read without a
// throw, only absolute paths are taken, and the page's payload reads back as the same event.
#include "fuzz_check.hpp"
#include "shell/drop_event.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const cv::json body = cv::parse_json(cv::fuzz::as_text(data, size));
  if (body.is_discarded()) return 0;
  const auto event = cv::shell::parse_drop_event(body);
  if (!event) return 0;
  for (const auto& path : event->paths) FUZZ_CHECK(path.starts_with('/'));

  const cv::json payload = cv::parse_json(cv::shell::drop_event_payload(*event).text);
  FUZZ_CHECK(payload.is_object());
  const auto again = cv::shell::parse_drop_event(payload);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->stage == event->stage);
  const bool with_paths =
      event->stage == cv::shell::DropStage::Enter || event->stage == cv::shell::DropStage::Drop;
  FUZZ_CHECK(again->paths == (with_paths ? event->paths : std::vector<std::string>{}));
  if (event->stage != cv::shell::DropStage::Leave) {
    FUZZ_CHECK(again->position.x == event->position.x);
    FUZZ_CHECK(again->position.y == event->position.y);
  }
  return 0;
}
