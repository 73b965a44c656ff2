// The progress event "transfer" of every upload and download: its payload, its fixed member
// order and number forms, and where it is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace cv {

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
using EventSink = std::function<void(const std::string& event, const JsonText& payload)>;

// The compact JSON text of the event, members in declaration order.
std::string transfer_event_json(const TransferEvent& event);
// The shortest decimal text that reads back as the same double, as a JSON number ("0.0" for
// zero, always with a fraction or an exponent); "null" when the value is not finite.
std::string shortest_json_double(double value);

// The application's shell as a sink: every window, then the shell's own listeners.
EventSink shell_sink(App& app);

// Sends the event as "transfer"; nothing is reported back, and nothing waits for the page.
void emit_transfer(const EventSink& sink, const TransferEvent& event);
void emit_transfer(App& app, const TransferEvent& event);

// Monotonic seconds since `start`, with fraction; 0 when the clock reads earlier.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace cv
