// The source folders include one another only downwards: each folder of src/ (and config/) may
// include itself and the folders below it, never one above. The build links each folder's
// library to the ones below it alone; this test refuses the include that would reach up before it
// becomes a link error in some later change, or a cycle that no link error shows. The test
// service (tests/service/) includes nothing of the product but util/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace cv::test {
namespace {

namespace fs = std::filesystem;

using Graph = std::map<std::string, std::set<std::string>>;

// Each folder and the folders it may include directly; what those may include it may include too.
const Graph& allowed_layers() {
  static const Graph layers = {
      {"util", {}},
      {"config", {"util"}},
      {"os", {"util"}},
      {"net", {"util"}},
      {"update", {"net", "os"}},
      {"shell", {"update", "config"}},
      {"shells/gtk", {"shell"}},
      {"shells/headless", {"shell"}},
      {"commands", {"shell"}},
      {"settings", {"commands"}},
      {"service", {"settings"}},
      {"transfers", {"service"}},
      {"mount", {"service"}},
      {"previews", {"transfers", "mount"}},
      {"app", {"previews", "shells/gtk", "shells/headless"}},
  };
  return layers;
}

// The folder of a path relative to the source root: its first name, or its first two under
// shells/.
std::string folder_of(const std::string& path) {
  auto slash = path.find('/');
  if (slash == std::string::npos) return "";
  std::string first = path.substr(0, slash);
  if (first != "shells") return first;
  auto second = path.find('/', slash + 1);
  return second == std::string::npos ? "" : path.substr(0, second);
}

// Every folder that `folder` may include: itself and everything below it.
std::set<std::string> reachable(const Graph& layers, const std::string& folder) {
  std::set<std::string> seen = {folder};
  std::vector<std::string> todo = {folder};
  while (!todo.empty()) {
    std::string next = todo.back();
    todo.pop_back();
    auto it = layers.find(next);
    if (it == layers.end()) continue;
    for (const auto& below : it->second)
      if (seen.insert(below).second) todo.push_back(below);
  }
  return seen;
}

// Every cycle of the graph as "a -> b -> a", found by a depth-first walk.
std::vector<std::string> cycles_of(const Graph& graph) {
  std::vector<std::string> cycles;
  std::map<std::string, int> state;  // 1 while on the walk's path, 2 after
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& node) {
    state[node] = 1;
    path.push_back(node);
    auto it = graph.find(node);
    if (it != graph.end())
      for (const auto& next : it->second) {
        if (state[next] == 1) {
          std::string text;
          for (auto p = std::find(path.begin(), path.end(), next); p != path.end(); ++p)
            text += *p + " -> ";
          cycles.push_back(text + next);
        } else if (state[next] == 0) {
          visit(next);
        }
      }
    path.pop_back();
    state[node] = 2;
  };
  for (const auto& [node, _] : graph)
    if (state[node] == 0) visit(node);
  return cycles;
}

struct Include {
  std::string file;    // relative to the project root
  std::string folder;  // the including file's folder
  std::string target;  // the included path, relative to the source root
};

// The quoted includes of one source file, as written.
std::vector<std::string> quoted_includes(const fs::path& file) {
  static const std::regex include_line(R"(^\s*#\s*include\s+\"([^\"]+)\")");
  std::vector<std::string> found;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, include_line)) found.push_back(m[1].str());
  }
  return found;
}

bool is_source(const fs::directory_entry& entry) {
  const auto ext = entry.path().extension();
  return entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp");
}

// The quoted includes of every source of src/ and config/.
std::vector<Include> project_includes() {
  const fs::path root = CV_SOURCE_DIR;
  std::vector<Include> found;
  for (const char* top : {"src", "config"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!is_source(entry)) continue;
      const std::string relative = fs::relative(entry.path(), root).string();
      const std::string in_sources =
          top == std::string("src") ? relative.substr(4) : relative;  // "config/..." as included
      for (const std::string& target : quoted_includes(entry.path()))
        found.push_back({relative, folder_of(in_sources), target});
    }
  }
  return found;
}

// The includes among `includes` that reach a folder their own may not.
std::vector<std::string> violations(const Graph& layers, const std::vector<Include>& includes) {
  std::vector<std::string> bad;
  for (const auto& inc : includes) {
    if (!layers.contains(inc.folder)) {
      bad.push_back(inc.file + ": its folder is not a layer");
      continue;
    }
    const std::string target = folder_of(inc.target);
    if (!reachable(layers, inc.folder).contains(target))
      bad.push_back(inc.file + " includes " + inc.target);
  }
  return bad;
}

TEST(Layering, TheCheckFindsAnIncludeThatReachesUpAndACycle) {
  const Graph layers = {{"util", {}}, {"os", {"util"}}, {"app", {"os"}}};
  const std::vector<Include> includes = {
      {"src/app/run.cpp", "app", "util/result.hpp"},    // two layers down: allowed
      {"src/os/folders.cpp", "os", "os/folders.hpp"},   // its own folder
      {"src/util/json.cpp", "util", "os/folders.hpp"},  // up
      {"src/lost.cpp", "", "util/result.hpp"},          // outside every layer
      {"src/os/folders.cpp", "os", "folders.hpp"},      // no folder: refused as well
  };
  EXPECT_EQ(violations(layers, includes),
            (std::vector<std::string>{"src/util/json.cpp includes os/folders.hpp",
                                      "src/lost.cpp: its folder is not a layer",
                                      "src/os/folders.cpp includes folders.hpp"}));
  EXPECT_EQ(cycles_of({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}),
            (std::vector<std::string>{"a -> b -> c -> a"}));
  EXPECT_TRUE(cycles_of(layers).empty());
}

TEST(Layering, TheLayersFormNoCycleAndEveryFolderIsOne) {
  EXPECT_EQ(cycles_of(allowed_layers()), std::vector<std::string>{});
  const fs::path src = fs::path(CV_SOURCE_DIR) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || entry.path().filename() == "CMakeLists.txt") continue;
    const std::string relative = fs::relative(entry.path(), src).string();
    EXPECT_TRUE(allowed_layers().contains(folder_of(relative)))
        << relative << " lies outside every layer";
  }
}

TEST(Layering, EverySourceIncludesOnlyItsOwnLayerAndTheOnesBelow) {
  const auto includes = project_includes();
  ASSERT_FALSE(includes.empty());
  EXPECT_EQ(violations(allowed_layers(), includes), std::vector<std::string>{});

  // The folders' real include graph has no cycle either.
  Graph real;
  for (const auto& inc : includes)
    if (folder_of(inc.target) != inc.folder) real[inc.folder].insert(folder_of(inc.target));
  EXPECT_EQ(cycles_of(real), std::vector<std::string>{});
}

// The test service stands for the real one: it takes nothing of the client's logic (which would
// hide a fault of it on both sides), only util/'s JSON and results.
TEST(Layering, TheTestServiceIncludesNothingOfTheProductButUtil) {
  const fs::path root = CV_SOURCE_DIR;
  std::vector<std::string> reaching;
  for (const auto& entry : fs::directory_iterator(root / "tests" / "service")) {
    if (!is_source(entry)) continue;
    for (const std::string& target : quoted_includes(entry.path())) {
      const bool own = fs::exists(entry.path().parent_path() / target) ||
                       (target.starts_with("service/") && fs::exists(root / "tests" / target));
      if (!own && folder_of(target) != "util")
        reaching.push_back(entry.path().filename().string() + " includes " + target);
    }
  }
  EXPECT_EQ(reaching, std::vector<std::string>{});
}

}  // namespace
}  // namespace cv::test
