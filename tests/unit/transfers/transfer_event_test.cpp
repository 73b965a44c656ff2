// The "transfer" event's payload (member order, number forms, texts), its sending, and the
// small helpers of the transfers: FNV-1a and the upload id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/transfer_test_support.hpp"
#include "transfers/chunked_upload.hpp"
#include "transfers/transfer_event.hpp"
#include "util/fnv1a.hpp"

namespace cv {
namespace {

// The total is 18446744073709551615, the largest uint64_t, so the payload test shows that the
// value is written as an exact integer. Elapsed is 1.25, which a double holds exactly.
transfers::TransferEvent sample() {
  transfers::TransferEvent e;
  e.id = "dl-report.pdf";
  e.name = "report.pdf";
  e.kind = "download";
  e.done = 1024;
  e.total = 18446744073709551615ull;
  e.state = "running";
  e.files_done = 2;
  e.files_total = 5;
  e.elapsed = 1.25;
  return e;
}

// The expected text fixes the key order (id, name, kind, done, total, state, message, filesDone,
// filesTotal, elapsed) and the camelCase keys. It also shows that a message never set is written
// as null, not left out.
TEST(TransferEventJson, KeepsTheDeclaredMemberOrderAndNumberForms) {
  EXPECT_EQ(transfers::transfer_event_json(sample()),
            R"({"id":"dl-report.pdf","name":"report.pdf","kind":"download","done":1024,)"
            R"("total":18446744073709551615,"state":"running","message":null,"filesDone":2,)"
            R"("filesTotal":5,"elapsed":1.25})");
}

// The name holds non-ASCII text, a quote, a newline and a backslash, and the id is built from it.
// Parsing the output must give back the same strings, so each one must be escaped as a JSON
// string.
TEST(TransferEventJson, WritesTextsAsJsonTexts) {
  transfers::TransferEvent e = sample();
  e.name = "見積 \"#12\"\n\\.txt";
  e.id = "ul-" + e.name;
  e.message = "a: " + std::string("\xff", 1);  // ill-formed UTF-8 is replaced, not thrown
  // ordered_json keeps the keys in the order they were parsed, so the list built below checks the
  // order in the text itself.
  ordered_json parsed = ordered_json::parse(transfers::transfer_event_json(e));
  EXPECT_EQ(parsed["name"], e.name);
  EXPECT_EQ(parsed["id"], e.id);
  // The lone 0xFF byte comes back as U+FFFD (EF BF BD), so the prefix "a: " survives and
  // serializing does not fail.
  EXPECT_EQ(parsed["message"], "a: \xEF\xBF\xBD");
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "name", "kind", "done", "total", "state",
                                           "message", "filesDone", "filesTotal", "elapsed"));
}

// One row of the table: a double and the exact text shortest_json_double must give for it.
struct ElapsedCase {
  double value;
  const char* text;
};

class ElapsedForm : public ::testing::TestWithParam<ElapsedCase> {};

// Finite values must read back through std::stod to the very same double. The check is skipped for
// infinity and NaN, whose text "null" std::stod would reject with an exception.
TEST_P(ElapsedForm, IsTheShortestTextThatReadsBack) {
  const ElapsedCase& c = GetParam();
  EXPECT_EQ(transfers::shortest_json_double(c.value), c.text);
  if (std::isfinite(c.value)) {
    EXPECT_EQ(std::stod(c.text), c.value);
  }
}

// Whole numbers keep ".0" (2.0 gives "2.0", not "2"). 1e-7 is written with a two-digit exponent,
// "1e-07". 0.30000000000000004 needs all 17 digits, while 1/3 needs only 16.
INSTANTIATE_TEST_SUITE_P(
    Table, ElapsedForm,
    ::testing::Values(ElapsedCase{0.0, "0.0"}, ElapsedCase{2.0, "2.0"}, ElapsedCase{1.25, "1.25"},
                      ElapsedCase{0.1, "0.1"}, ElapsedCase{1.0 / 3.0, "0.3333333333333333"},
                      ElapsedCase{0.30000000000000004, "0.30000000000000004"},
                      ElapsedCase{1e-7, "1e-07"}, ElapsedCase{123456.789, "123456.789"},
                      ElapsedCase{std::numeric_limits<double>::infinity(), "null"},
                      ElapsedCase{std::numeric_limits<double>::quiet_NaN(), "null"}));

// The same rule holds inside a whole event: an infinite elapsed becomes a JSON null, not a number.
TEST(TransferEventJson, ElapsedThatIsNotFiniteIsNull) {
  transfers::TransferEvent e = sample();
  e.elapsed = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(ordered_json::parse(transfers::transfer_event_json(e))["elapsed"].is_null());
}

// The default-constructed EventSink is empty, so the second call must pass silently. The recorder
// then holds one event, named "transfer", whose text equals transfer_event_json of the same event.
TEST(EmitTransfer, SendsTheEventNamedTransferToTheSink) {
  test::EventRecorder recorder;
  transfers::emit_transfer(recorder.sink(), sample());
  transfers::emit_transfer(transfers::EventSink(), sample());  // no sink: dropped without a word
  EXPECT_THAT(recorder.names(), ::testing::ElementsAre("transfer"));
  EXPECT_THAT(recorder.texts(), ::testing::ElementsAre(transfers::transfer_event_json(sample())));
}

// --- pacing of the events of one transfer ---------------------------------------------------

// One event given to the throttle at a moment of the fake clock.
struct Step {
  // ms is an offset from the fixed base time, not a gap from the previous step. The other fields
  // default to a running event for file "a" with a total of 100.
  int ms;
  const char* state = "running";
  uint64_t done = 0;
  const char* name = "a";
  const char* message = nullptr;
  uint64_t files_done = 0;
  uint64_t total = 100;
};

struct PacingCase {
  const char* label;
  std::vector<Step> steps;
  // Indexes into the steps; the test compares whole texts, so each event sent must be exactly that
  // step's event, not a merge of several.
  std::vector<size_t> sent;  // the steps that reach the sink, in order
};

// Makes gtest print the case's label, not its raw bytes, when a case fails.
void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.label; }

class TransferPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(TransferPacing, SendsTheFirstEveryChangeAndAtMostOneRunningEventPer50Ms) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  test::EventRecorder recorder;
  // The clock lambda captures now by reference, so setting now before each send moves the
  // throttle's clock with no real waiting.
  transfers::TransferEventThrottle throttle(recorder.sink(), [&] { return now; });
  std::vector<std::string> expected;
  for (const Step& step : GetParam().steps) {
    now = std::chrono::steady_clock::time_point{std::chrono::hours(1)} +
          std::chrono::milliseconds(step.ms);
    transfers::TransferEvent e = sample();
    e.name = step.name;
    e.id = std::string("dl-") + step.name;
    e.state = step.state;
    e.done = step.done;
    e.total = step.total;
    e.files_done = step.files_done;
    if (step.message) e.message = step.message;
    // Elapsed follows ms, so even steps that are otherwise equal give different texts and the
    // check can tell them apart.
    e.elapsed = step.ms / 1000.0;
    // Every step's text is recorded, including the steps that will be dropped, so the indexes in
    // sent can pick from all of them.
    expected.push_back(transfers::transfer_event_json(e));
    throttle.send(e);
  }
  std::vector<std::string> sent;
  for (size_t i : GetParam().sent) sent.push_back(expected[i]);
  EXPECT_EQ(recorder.texts(), sent);
}

// In the first case the steps at 1, 2, 30 and 49 ms come within 50 ms of the first, so they are
// held. The final "done" at 49 ms goes out anyway, and the held running step is never sent. In the
// second case, sends at 0, 50, 100 and 200 ms: 149 is only 49 ms after 100, and a held step is
// dropped, not flushed later. The third case shows the gap counts from the last send: 60 passes,
// 100 is only 40 ms after 60, and 110 passes. In the fifth case, file "b" first releases a's held
// step 1. In the sixth, a running step after "done" counts as a new first. In the last case, a
// cleared message, a new files_done and a new total each pass at once, while step 5, where only
// done changes, is held.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferPacing,
    ::testing::Values(PacingCase{"ManyPiecesWithin50MsGiveOneRunningEvent",
                                 {{0, "running", 0},
                                  {1, "running", 10},
                                  {2, "running", 20},
                                  {30, "running", 30},
                                  {49, "running", 40},
                                  {49, "done", 100}},
                                 {0, 5}},
                      PacingCase{"APieceAfter50MsGoesOutAndTheOnesBetweenAreDropped",
                                 {{0, "running", 0},
                                  {10, "running", 10},
                                  {50, "running", 20},
                                  {60, "running", 30},
                                  {99, "running", 40},
                                  {100, "running", 50},
                                  {149, "running", 60},
                                  {200, "running", 70}},
                                 {0, 2, 5, 7}},
                      PacingCase{"TheIntervalCountsFromTheLastEventSent",
                                 {{0, "running", 0},
                                  {40, "running", 10},
                                  {60, "running", 20},
                                  {100, "running", 30},
                                  {110, "running", 40}},
                                 {0, 2, 4}},
                      PacingCase{"AFinalEventPassesAndReplacesTheHeldOne",
                                 {{0, "running", 0}, {5, "running", 50}, {6, "error", 0}},
                                 {0, 2}},
                      PacingCase{"ANewFileSendsTheHeldEventOfTheLastFirst",
                                 {{0, "running", 0, "a"},
                                  {5, "running", 50, "a"},
                                  {6, "running", 50, "b"},
                                  {7, "running", 60, "b"},
                                  {8, "done", 100, "b"}},
                                 {0, 1, 2, 4}},
                      PacingCase{"TheSameNameAfterItsFinalEventStartsAgain",
                                 {{0, "running", 0},
                                  {1, "done", 10},
                                  {2, "running", 10},
                                  {3, "running", 20},
                                  {4, "done", 30}},
                                 {0, 1, 2, 4}},
                      PacingCase{"AChangedMessageCountOrTotalPassesAtOnce",
                                 {{0, "running", 0, "a", "4 項目を ZIP にまとめています", 0, 900},
                                  {1, "running", 0, "a", nullptr, 0, 900},
                                  {2, "running", 10, "a", nullptr, 0, 900},
                                  {3, "running", 10, "a", nullptr, 1, 900},
                                  {4, "running", 10, "a", nullptr, 1, 1000},
                                  {5, "running", 20, "a", nullptr, 1, 1000}},
                                 {0, 1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SecondsSince, IsZeroForAStartInTheFuture) {
  EXPECT_EQ(transfers::seconds_since(std::chrono::steady_clock::now() + std::chrono::hours(1)),
            0.0);
  EXPECT_GE(
      transfers::seconds_since(std::chrono::steady_clock::now() - std::chrono::milliseconds(50)),
      0.05);
}

TEST(Fnv1a64, MatchesThePublishedVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  // fnv1a64_update continues from an earlier hash, so hashing "foo" and then "bar" equals hashing
  // "foobar" in one go.
  EXPECT_EQ(fnv1a64_update(fnv1a64("foo"), "bar"), fnv1a64("foobar"));
}

// The id is "u", then the milliseconds since the epoch, "_", and the decimal fnv1a64 of target and
// name joined with no separator: "/home/u1/a" and "b.bin" hash as "/home/u1/ab.bin".
TEST(UploadId, IsMillisecondsAndTheHashOfTargetAndName) {
  using namespace std::chrono;
  const system_clock::time_point t{milliseconds(1714550400123)};
  EXPECT_EQ(transfers::make_upload_id("/home/u1/a", "b.bin", t),
            "u1714550400123_" + std::to_string(fnv1a64("/home/u1/ab.bin")));
  // 900 µs more stays inside the same millisecond, so the extra fraction is cut and the id does
  // not change.
  EXPECT_EQ(transfers::make_upload_id("/home/u1/a", "b.bin", t + microseconds(900)),
            transfers::make_upload_id("/home/u1/a", "b.bin", t));
  const system_clock::time_point before_1970{-hours(24)};
  // A time a day before 1970 gives "u0_", not a negative number of milliseconds.
  EXPECT_THAT(transfers::make_upload_id("x", "y", before_1970), ::testing::StartsWith("u0_"));
}

}  // namespace
}  // namespace cv
