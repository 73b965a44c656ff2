// The folders the listing benchmarks list: entries with realistic names, sizes and dates in the
// test service's store, the same on every run (a fixed seed).
#pragma once

#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "service/test_service.hpp"

namespace cv::bench {

// File contents of many sizes (100 B to 2 MB, spaced evenly on a log scale), shared by every file
// of that size so that 110,000 files cost a few tens of megabytes.
inline std::vector<cv::testsvc::Bytes> content_pool() {
  std::vector<cv::testsvc::Bytes> pool;
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    const double size = 100.0 * std::pow(20'000.0, static_cast<double>(i) / (kCount - 1));
    pool.emplace_back(std::string(static_cast<size_t>(size) + i, 'x'));
  }
  return pool;
}

inline std::string stamp_of(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A file name as people and cameras make them; `i` keeps it unique within the folder.
inline std::string file_name(size_t i, std::mt19937_64& rng) {
  char buf[160];
  const unsigned a = static_cast<unsigned>(rng() % 10'000),
                 y = 2018 + static_cast<unsigned>(rng() % 7);
  const unsigned m = 1 + static_cast<unsigned>(rng() % 12),
                 d = 1 + static_cast<unsigned>(rng() % 28);
  switch (i % 10) {
    case 0:
      std::snprintf(buf, sizeof buf, "IMG_%u%02u%02u_%06zu.jpg", y, m, d, i);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "DSC%06zu.JPG", i);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "Report Q%u %u (final) %zu.docx", m % 4 + 1, y, i);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "議事録_%u-%02u-%02u_%zu.pdf", y, m, d, i);
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "見積書 No.%06zu.xlsx", i);
      break;
    case 5:
      std::snprintf(buf, sizeof buf, "backup-%u%02u%02u-%zu.tar.gz", y, m, d, i);
      break;
    case 6:
      std::snprintf(buf, sizeof buf, "notes %zu & ideas #%u.txt", i, a);
      break;
    case 7:
      std::snprintf(buf, sizeof buf, "scan_%08zu.pdf", i);
      break;
    case 8:
      std::snprintf(buf, sizeof buf, "動画 %u年%u月 %zu.mp4", y, m, i);
      break;
    default:
      std::snprintf(buf, sizeof buf, "data-export_v%u.%zu.csv", a % 9 + 1, i);
      break;
  }
  return buf;
}

// Fills `folder` (below the account root) with `entries` entries: a few folders holding a few
// files each, the rest files with realistic names, sizes and dates. Answers the full path.
inline std::string fill_folder(cv::testsvc::Store& store, const std::string& account_id,
                               const std::string& folder, size_t entries,
                               const std::vector<cv::testsvc::Bytes>& pool, std::mt19937_64& rng) {
  // A few folders among the entries, each holding a few files.
  static const char* const kFolders[] = {"2023", "アーカイブ",   "Shared with me",
                                         "raw",  "old versions", "#tmp & misc"};
  const std::time_t from = 1'514'764'800;  // 2018-01-01
  const std::time_t span = std::time_t{7} * 365 * 86'400;
  auto stamp = [&] { return stamp_of(from + static_cast<std::time_t>(rng() % span)); };
  auto content = [&] {  // small files are the common case
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return pool[static_cast<size_t>(u * u * static_cast<double>(pool.size() - 1))];
  };
  return store.with_account(account_id, [&](cv::testsvc::Account& a) {
    std::string full = a.root + "/" + folder;
    a.make_folders(full, stamp());
    for (size_t f = 0; f < std::size(kFolders); ++f) {
      const std::string sub = full + "/" + kFolders[f];
      a.make_folders(sub, stamp());
      for (size_t k = 0; k <= f; ++k)
        a.nodes[sub + "/" + file_name(k, rng)] = cv::testsvc::Node{false, content(), stamp()};
    }
    for (size_t i = std::size(kFolders); i < entries; ++i)
      a.nodes[full + "/" + file_name(i, rng)] = cv::testsvc::Node{false, content(), stamp()};
    return full;
  });
}

}  // namespace cv::bench
