#include "previews/cache_folders.hpp"

#include "config/context.hpp"
#include "platform/folders.hpp"

namespace cv {
namespace fs = std::filesystem;
namespace {

Result<fs::path> below_root(const App& app, const char* name) {
  auto root = cache_root(app);
  if (!root) return root;
  return *root / name;
}

}  // namespace

Result<fs::path> cache_root(const App& app) {
  auto base = cache_dir();
  if (!base) return fail("キャッシュ先を取得できません: " + base.error());
  return *base / app.context().identifier;
}

Result<fs::path> thumb_folder(const App& app) { return below_root(app, "thumb"); }
Result<fs::path> preview_folder(const App& app) { return below_root(app, "preview"); }

}  // namespace cv
