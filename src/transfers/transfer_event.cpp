/*
 * Turns a TransferEvent into the JSON payload of the "transfer" event and hands it to a sink,
 * which is the application's shell unless a test supplies another. TransferEventThrottle sits
 * between one transfer and that sink. It remembers the last event it passed and when, and holds
 * back a "running" event that only moves done and elapsed within kRunningEventInterval.
 * seconds_since supplies the elapsed values from the steady clock.
 */
#include "transfers/transfer_event.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace cv::transfers {
namespace {

std::string json_text(const std::string& text) { return compact(json(text)); }

}  // namespace

std::string shortest_json_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);  // shortest round-trip form
  if (ec != std::errc()) return "null";
  std::string text(buf, end);
  // to_chars writes 5.0 as "5" and -0.0 as "-0", so the suffix turns them into "5.0" and "-0.0";
  // forms such as "0.5" or "1e+20" already read as floats and are kept.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";  // a float, not an integer
  return text;
}

std::string transfer_event_json(const TransferEvent& e) {
  std::string out;
  out.reserve(160 + 2 * e.name.size());
  out += "{\"id\":" + json_text(e.id);
  out += ",\"name\":" + json_text(e.name);
  out += ",\"kind\":" + json_text(e.kind);
  out += ",\"done\":" + std::to_string(e.done);
  out += ",\"total\":" + std::to_string(e.total);
  out += ",\"state\":" + json_text(e.state);
  out += ",\"message\":" + (e.message ? json_text(*e.message) : std::string("null"));
  out += ",\"filesDone\":" + std::to_string(e.files_done);
  out += ",\"filesTotal\":" + std::to_string(e.files_total);
  out += ",\"elapsed\":" + shortest_json_double(e.elapsed);
  out += "}";
  return out;
}

EventSink shell_sink(AppHandle& app) {
  shell::Shell* shell = &app.shell();
  // The sink keeps a raw pointer to the shell, so the shell must outlive every copy of the
  // returned function.
  return [shell](const std::string& event, const shell::JsonText& payload) {
    shell->emit(event, payload);
  };
}

void emit_transfer(const EventSink& sink, const TransferEvent& event) {
  if (sink) sink(kTransferEventName, shell::JsonText{transfer_event_json(event)});
}

void emit_transfer(AppHandle& app, const TransferEvent& event) {
  emit_transfer(shell_sink(app), event);
}

TransferEventThrottle::TransferEventThrottle(EventSink sink, TimeSource now)
    : sink_(std::move(sink)), now_(std::move(now)) {}

bool TransferEventThrottle::continues_last(const TransferEvent& e) const {
  return last_ && e.state == "running" && last_->state == e.state && last_->id == e.id &&
         last_->name == e.name && last_->kind == e.kind && last_->message == e.message &&
         last_->files_done == e.files_done && last_->files_total == e.files_total &&
         last_->total == e.total;
}

void TransferEventThrottle::pass(TransferEvent event, std::chrono::steady_clock::time_point at) {
  emit_transfer(sink_, event);
  last_ = std::move(event);
  last_at_ = at;
}

void TransferEventThrottle::send(TransferEvent event) {
  const auto now = now_();
  if (continues_last(event)) {
    held_.reset();
    // Example: the last event went out at 0 ms, so one at 20 ms is held. One at 60 ms drops that
    // held event and goes out itself, and the interval then counts from 60 ms.
    if (now - last_at_ >= kRunningEventInterval)
      pass(std::move(event), now);
    else
      held_ = std::move(event);
    return;
  }
  // A held event leaves only here or when a later continuation replaces it. A new "running" change
  // sends it first, stamped with the current time, while a "done" or "error" change drops it.
  if (held_ && event.state == "running") pass(*std::exchange(held_, std::nullopt), now);
  held_.reset();
  pass(std::move(event), now);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  auto now = std::chrono::steady_clock::now();
  if (now <= start) return 0.0;
  return std::chrono::duration<double>(now - start).count();
}

}  // namespace cv::transfers
