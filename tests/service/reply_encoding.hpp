// The encoding of the service's replies: a whole body goes out with fast gzip when the request
// accepts gzip, and the HTTP library never compresses a reply of its own accord (it would choose
// Brotli at its slowest quality for any client that accepts it).
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

namespace cv::testsvc {

// Whether an Accept-Encoding value takes gzip (a "q=0" refuses it).
bool accepts_gzip(std::string_view accept_encoding);

// Called once the reply is made, before the library writes it.
void encode_reply(const httplib::Request& req, httplib::Response& res);

// gzip at zlib's fastest level; empty when zlib fails.
std::string gzip_fast(std::string_view data);

}  // namespace cv::testsvc
