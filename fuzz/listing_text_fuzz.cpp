// The one-pass listing answer against the parsed tree: whenever the pass takes a reply, its
// text is byte for byte the tree's (add_rel_paths, the listing's "rel", written compact). A
// small bound of members held to sort only ever leaves more replies to the tree, and a reply
// read as it arrives, in pieces of any size, gives what the whole reply gives.
#include "fuzz_check.hpp"
#include "service/listing_text.hpp"
#include "service/remote_files.hpp"
#include "support/arriving_text.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view kRoot = "/home/u1", kRel = "/docs";
  const std::string_view reply = cv::fuzz::as_text(data, size);
  const auto fast = cv::service::listing_with_rel(reply, kRoot, kRel);
  const auto bounded = cv::service::listing_with_rel(reply, kRoot, kRel, 2);
  if (bounded) FUZZ_CHECK(fast && *bounded == *fast);
  // The piece size from the reply's first byte: 1 to 16.
  cv::test::ArrivingText arriving(reply, size ? 1 + data[0] % 16 : 1);
  FUZZ_CHECK(cv::service::listing_with_rel(arriving, reply.size(), kRoot, kRel) == fast);
  if (!fast) return 0;

  cv::json tree = cv::parse_json(reply);
  FUZZ_CHECK(!tree.is_discarded());
  if (tree.is_null()) tree = cv::json::object();
  FUZZ_CHECK(tree.is_object());
  cv::service::add_rel_paths(tree, kRoot);
  tree["rel"] = kRel;
  FUZZ_CHECK(*fast == cv::compact(tree));
  return 0;
}
