// One owner for every handle of a C library: a unique_ptr whose deleter is the library's own
// free function, e.g. `c_handle<CURL, curl_easy_cleanup>`.
#pragma once

#include <memory>

namespace cv {

template <auto Free>
struct c_free {  // NOLINT(readability-identifier-naming): a deleter, named like std::default_delete
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

template <class T, auto Free>
using c_handle =  // NOLINT(readability-identifier-naming): named like the std::unique_ptr it is
    std::unique_ptr<T, c_free<Free>>;

}  // namespace cv
