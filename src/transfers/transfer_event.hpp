// The progress event "transfer" of every upload and download: its payload, its fixed member
// order and number forms, and where it is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/app_handle.hpp"

namespace cv::transfers {

inline constexpr const char* kTransferEventName = "transfer";

struct TransferEvent {
  std::string id;  // "ul-" or "dl-" followed by name
  std::string name;
  std::string kind;  // "upload" or "download"
  uint64_t done = 0;
  uint64_t total = 0;  // 0 when no size was announced
  std::string state;   // "running", "done" or "error"
  std::optional<std::string> message;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  double elapsed = 0.0;  // seconds; written as null when not finite
};

// Progress of one transfer: bytes done and in all (0 when no size was announced).
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Where events go: the shell's emit in the program, anything observable in tests.
using EventSink = std::function<void(const std::string& event, const shell::JsonText& payload)>;

// The compact JSON text of the event, members in declaration order.
std::string transfer_event_json(const TransferEvent& event);
// The shortest decimal text that reads back as the same double, as a JSON number ("0.0" for
// zero, always with a fraction or an exponent); "null" when the value is not finite.
std::string shortest_json_double(double value);

// The application's shell as a sink: every window, then the shell's own listeners.
EventSink shell_sink(AppHandle& app);

// Sends the event as "transfer"; nothing is reported back, and nothing waits for the page.
void emit_transfer(const EventSink& sink, const TransferEvent& event);
void emit_transfer(AppHandle& app, const TransferEvent& event);

// The clock that paces the events; tests pass one of their own.
using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kRunningEventInterval{50};

// The events of one transfer on their way to the sink, at most one "running" event per
// kRunningEventInterval: a "running" event that comes within the interval after the last event
// sent, and differs from it only in "done" and "elapsed", is held back; a later one replaces it
// and goes out once the interval has passed. The first event and every change (of state, file,
// message, counts or total) go out at once, a held event just before a "running" change. A
// final "done" or "error" event replaces a held one: it carries the outcome. One thread at a time.
class TransferEventThrottle {
 public:
  explicit TransferEventThrottle(EventSink sink, TimeSource now = &std::chrono::steady_clock::now);
  void send(TransferEvent event);

 private:
  bool continues_last(const TransferEvent& event) const;
  void pass(TransferEvent event, std::chrono::steady_clock::time_point at);

  EventSink sink_;
  TimeSource now_;
  std::optional<TransferEvent> last_;  // the last event sent
  std::chrono::steady_clock::time_point last_at_;
  std::optional<TransferEvent> held_;
};

// Monotonic seconds since `start`, with fraction; 0 when the clock reads earlier.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace cv::transfers
