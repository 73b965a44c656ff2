// Request bodies of many megabytes, read whole and parsed in one pass. The HTTP library's own
// body reading and multipart parser copy their buffers again and again, which makes uploads of
// many megabytes crawl; the upload paths therefore read their bodies through a content reader
// as plain bytes and parse them here before any route sees the request.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

namespace cv::testsvc {

// Before the body is read: hides a multipart Content-Type from the library, so that the body
// arrives whole in req.body.
void defer_multipart_parsing(httplib::Request& req);

// Reads the whole body into req.body.
void read_whole_body(httplib::Request& req, const httplib::ContentReader& read);

// After the body is read: puts the Content-Type back and fills req.files from the body, which
// is emptied as the library would leave it. The part names, in the order they came, go into
// the header "X-Testservice-Part-Order" (joined by ","). Requests that were not deferred are
// left alone.
void parse_deferred_multipart(httplib::Request& req);

// The names of the request's parts in the order they came.
std::vector<std::string> part_order(const httplib::Request& req);

}  // namespace cv::testsvc
