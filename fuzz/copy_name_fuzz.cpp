// A copy's name from a remote path the service sends, and the size a stamp gives: the extension
// kept is the remote one less what cannot stand in a file name, so it holds no separator, dot,
// control character or ill-formed UTF-8, and the key is 16 lower-case hexadecimal digits.
#include <string>

#include "fuzz_check.hpp"
#include "previews/cache_key.hpp"
#include "previews/copy_fetch.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(cv::fuzz::as_text(data, size));
  const std::string kept = cv::previews::copy_extension(path);
  const std::string_view written = cv::previews::remote_extension(path);
  FUZZ_CHECK(kept.size() <= written.size());
  FUZZ_CHECK(cv::is_valid_utf8(kept));
  for (unsigned char c : kept) {
    FUZZ_CHECK(c != '/' && c != '\\' && c != '.' && c >= 0x20 && c != 0x7f);
  }
  for (size_t i = 0; i + 1 < kept.size(); ++i)
    FUZZ_CHECK(!(static_cast<unsigned char>(kept[i]) == 0xc2 &&
                 static_cast<unsigned char>(kept[i + 1]) <= 0x9f));
  // What is kept stands in the written extension in the same order.
  size_t at = 0;
  for (char c : kept) {
    at = written.find(c, at);
    FUZZ_CHECK(at != std::string_view::npos);
    ++at;
  }
  FUZZ_CHECK(cv::previews::is_cache_key(cv::previews::cache_key(path, path)));
  if (auto listed = cv::previews::listed_size(path)) FUZZ_CHECK(*listed > 0);
  return 0;
}
