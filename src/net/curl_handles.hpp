// Owners of libcurl's handles.
#pragma once

#include <curl/curl.h>

#include "util/c_handle.hpp"

namespace cv::net {

using EasyHandle = c_handle<CURL, curl_easy_cleanup>;
using MultiHandle = c_handle<CURLM, curl_multi_cleanup>;
using HeaderSlist = c_handle<curl_slist, curl_slist_free_all>;
using MimeHandle = c_handle<curl_mime, curl_mime_free>;
using UrlHandle = c_handle<CURLU, curl_url_cleanup>;
using CurlString = c_handle<char, curl_free>;

}  // namespace cv::net
