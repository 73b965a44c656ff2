// The listing answer written straight from the service's reply text in one pass, without a
// parsed tree: the same text as parsing the reply, setting "rel" on every object entry with a
// text "path" in "folders" and "files" and on the listing itself, and writing it compact with
// the keys of every object in ascending byte order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv::service {

// Objects nested deeper than this are not taken here (the tree path decides on them).
constexpr int kListingPassDepth = 512;

// The answer, or nothing when the reply is not a JSON object this pass takes: not JSON, not
// UTF-8, nested too deep, or holding a number it does not write the way the tree does.
std::optional<std::string> listing_with_rel(std::string_view reply, std::string_view root,
                                            std::string_view listing_rel);

}  // namespace cv::service
