// The preview caches at the development host's start: what processes that no longer run left
// half-written in the thumbnail and copy folders goes, whatever its key; every other file stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "previews/cache_key.hpp"
#include "support/dead_pid.hpp"
#include "support/devhost.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace cv {
namespace {

namespace fs = std::filesystem;

TEST(Previews, AStartRemovesWhatDeadProcessesLeftOfAnyKey) {
  test::TempHome home;
  const fs::path cache = home.cache() / build_context().identifier;
  const fs::path thumbs = cache / "thumb";
  const fs::path copies = cache / "preview";
  const std::string key = previews::cache_key("/home/u1/a.png", "1");
  const std::string dead = std::to_string(test::dead_pid());
  std::vector<std::string> stale = {
      "." + key + "-" + dead + "-00000000000000aa.part",
      "." + previews::cache_key("/home/u1/b.png", "3") + "-" + dead + "-00000000000000bb.part",
      ".download-" + dead + "-00000000000000cc.part",  // a copy's download under way
  };
  std::vector<std::string> kept = {
      key + ".webp",                                        // a whole file
      "." + key + "-1-00000000000000dd.part",               // process 1 runs
      ".notakey-" + dead + "-00000000000000ee.part",        // no name of the cache's
      "." + key + "-" + dead + "-00000000000000ff.partial"  // nor this
  };
  std::sort(kept.begin(), kept.end());
  for (const fs::path& folder : {thumbs, copies})
    for (const std::vector<std::string>* names : {&stale, &kept})
      for (const std::string& name : *names) home.write(folder / name, "half");

  test::DevHost host(home.environment());
  EXPECT_TRUE(test::eventually([&] {
    for (const fs::path& folder : {thumbs, copies})
      for (const std::string& name : stale)
        if (fs::exists(folder / name)) return false;
    return true;
  })) << "never removed";
  for (const fs::path& folder : {thumbs, copies})
    EXPECT_EQ(test::file_names(folder), kept) << folder;
}

}  // namespace
}  // namespace cv
