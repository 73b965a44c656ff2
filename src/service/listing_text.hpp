// The listing answer written straight from the service's reply text in one pass, without a
// parsed tree: the same text as parsing the reply, setting "rel" on every object entry with a
// text "path" in "folders" and "files" and on the listing itself, and writing it compact with
// the keys of every object in ascending byte order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_pass.hpp"

namespace cv::service {

// Objects nested deeper than this are not taken here (the tree path decides on them).
constexpr int kListingPassDepth = 512;
// An object whose keys are out of order is held member by member to be sorted; the members
// held at once (in all the objects open) are at most this many, the rest left to the tree.
constexpr size_t kListingPassSortedMembers = size_t{1} << 16;

// The answer, or nothing when the reply is not a JSON object this pass takes: not JSON, not
// UTF-8, nested too deep, holding a number it does not write the way the tree does, or more
// members to sort at once than `max_sorted_members`.
std::optional<std::string> listing_with_rel(std::string_view reply, std::string_view root,
                                            std::string_view listing_rel,
                                            size_t max_sorted_members = kListingPassSortedMembers);

// The same from a reply read as it arrives, of at most `most_bytes`: the answer is written as
// the reply comes, and nothing when the reply (all of it that came) is not one this pass takes.
std::optional<std::string> listing_with_rel(JsonPassSource& reply, size_t most_bytes,
                                            std::string_view root, std::string_view listing_rel,
                                            size_t max_sorted_members = kListingPassSortedMembers);

}  // namespace cv::service
