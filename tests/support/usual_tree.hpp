// The small tree that tests give an account on the test service when they need a folder with
// two files in it: "docs" holding "a.txt" ("hello") and "b.txt" ("hi"). Paths are below the
// account root, as the store takes them.
#pragma once

#include <string>

#include "service/store.hpp"

namespace cv::test {

inline constexpr const char* kUsualFileA = "docs/a.txt";
inline constexpr const char* kUsualFileB = "docs/b.txt";
inline constexpr const char* kUsualTextA = "hello";
inline constexpr const char* kUsualTextB = "hi";

// Puts the usual tree into the account `account_id`.
inline void seed_usual_tree(testsvc::Store& store, const std::string& account_id) {
  store.put_file(account_id, kUsualFileA, kUsualTextA);
  store.put_file(account_id, kUsualFileB, kUsualTextB);
}

}  // namespace cv::test
