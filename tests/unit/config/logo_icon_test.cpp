// The program's icons are its logo: the drawing icons/cindervale.svg is the page's logo badge,
// every committed icon is that drawing rendered by scripts/icons.sh, the configuration's window
// and tray icon is the 32 px one, and the small sizes stay readable on light and dark panels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "support/child_process.hpp"
#include "support/png_image.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = CV_SOURCE_DIR;
const int kSizes[] = {16, 22, 24, 32, 48, 128, 256};

std::string png_name(int size) {
  return std::to_string(size) + "x" + std::to_string(size) + ".png";
}

std::string read_source(const fs::path& relative) {
  TempFolder folder("cv-logo");
  auto text = folder.read(kSource / relative);
  EXPECT_TRUE(text.has_value()) << relative;
  return text.value_or("");
}

// The text between `open` and `close` after the first `anchor` in `text`.
std::string after(const std::string& text, const std::string& anchor, const std::string& open,
                  const std::string& close) {
  size_t at = text.find(anchor);
  if (at == std::string::npos) return "";
  size_t begin = text.find(open, at);
  if (begin == std::string::npos) return "";
  begin += open.size();
  size_t end = text.find(close, begin);
  return end == std::string::npos ? "" : text.substr(begin, end - begin);
}

// The largest difference of one channel between two images of one size; a transparent pixel's
// colour does not count.
int largest_difference(const RgbaImage& a, const RgbaImage& b) {
  int worst = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    const bool seen = a.rgba[i + 3] != 0 || b.rgba[i + 3] != 0;
    for (size_t c = seen ? 0 : 3; c < 4; ++c)
      worst = std::max(worst, std::abs(a.rgba[i + c] - b.rgba[i + c]));
  }
  return worst;
}

TEST(LogoIcon, TheDrawingIsThePagesLogoBadge) {
  const std::string page = read_source("ui/index.html");
  const std::string drawing = read_source("icons/cindervale.svg");
  // The page's cloud, in the drawing's regular and small forms.
  const std::string cloud = after(page, "class=\"logo-badge\"", "<path d=\"", "\"");
  ASSERT_FALSE(cloud.empty());
  const std::string drawn = "d=\"" + cloud + "\"";
  const size_t first = drawing.find(drawn);
  ASSERT_NE(first, std::string::npos) << "the drawing does not hold the page's cloud " << cloud;
  EXPECT_NE(drawing.find(drawn, first + 1), std::string::npos) << "the small cloud differs";
  EXPECT_NE(drawing.find("stroke=\"#fff\""), std::string::npos) << "the cloud is white";

  // The badge's gradient: from the accent colour to the page badge's second colour.
  const std::string tokens = read_source("ui/src/frame/tokens.css");
  const std::string accent = after(tokens, "--primary:", " ", ";");
  const std::string badge = read_source("ui/src/frame/controls.css");
  const std::string gradient = after(badge, ".logo-badge {", "linear-gradient(", ");");
  EXPECT_EQ(gradient, "135deg, var(--primary), #818cf8");
  for (const std::string& colour : {accent, std::string("#818cf8")})
    EXPECT_NE(drawing.find("stop-color=\"" + colour + "\""), std::string::npos) << colour;
}

// The committed icons are what the generator makes of the drawing now: none is left over from
// another picture or an older drawing.
TEST(LogoIcon, EveryCommittedIconIsTheRenderedDrawing) {
  TempFolder out("cv-icons");
  auto made = run_tool({"bash", (kSource / "scripts/icons.sh").string(), out.root().string()}, 60);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  for (int size : kSizes) {
    SCOPED_TRACE(png_name(size));
    auto committed = read_image(kSource / "icons" / png_name(size));
    auto rendered = read_image(out.root() / png_name(size));
    ASSERT_TRUE(committed && rendered);
    ASSERT_EQ(committed->width, size);
    ASSERT_EQ(committed->height, size);
    ASSERT_EQ(rendered->width, size);
    EXPECT_LE(largest_difference(*committed, *rendered), 2);
  }
  for (int size : {16, 22, 24, 32}) {
    const std::string rgba = "icon-" + std::to_string(size) + "x" + std::to_string(size) + ".rgba";
    EXPECT_EQ(out.read(out.root() / rgba), out.read(kSource / "icons" / rgba)) << rgba;
  }
}

// The window icon is the 32 px logo; the tray carries it with the 16, 22 and 24 px renderings.
TEST(LogoIcon, TheConfigurationsIconsAreTheLogoInTheirSizes) {
  const AppContext c = build_context();
  RgbaImage window{c.icon_width, c.icon_height, c.icon_rgba};
  std::vector<RgbaImage> embedded = {window};
  for (const IconImage& t : c.tray_icons) embedded.push_back({t.width, t.height, t.rgba});
  EXPECT_EQ(c.tray_icons.back().rgba, c.icon_rgba);
  for (const RgbaImage& image : embedded) {
    SCOPED_TRACE(png_name(image.width));
    auto logo = read_image(kSource / "icons" / png_name(image.width));
    ASSERT_TRUE(logo);
    ASSERT_EQ(image.height, logo->height);
    ASSERT_EQ(image.rgba.size(), logo->rgba.size());
    EXPECT_LE(largest_difference(image, *logo), 1);
  }
  EXPECT_EQ(c.icon_width, 32);
  std::vector<int> sizes;
  for (const IconImage& t : c.tray_icons) sizes.push_back(t.width);
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32}));
}

// --- readability on panels -------------------------------------------------------------------

// Relative luminance of an sRGB colour (WCAG 2.1).
double luminance(const uint8_t* rgb) {
  auto linear = [](uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// WCAG 2.1's minimum contrast for the parts of a graphic that are needed to make it out.
constexpr double kGraphicContrast = 3.0;

struct Panel {
  const char* name;
  uint8_t rgb[3];
};
const Panel kPanels[] = {{"light #f0f0f0", {0xf0, 0xf0, 0xf0}},
                         {"dark #202020", {0x20, 0x20, 0x20}}};

bool opaque(const RgbaImage& image, int x, int y) { return image.at(x, y)[3] >= 250; }
bool clear(const RgbaImage& image, int x, int y) {
  return x < 0 || y < 0 || x >= image.width || y >= image.height || image.at(x, y)[3] < 128;
}
// An opaque pixel next to the outside: the badge's edge as a panel shows it.
bool on_edge(const RgbaImage& image, int x, int y) {
  if (!opaque(image, x, y)) return false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (clear(image, x + dx, y + dy)) return true;
  return false;
}

class LogoOnPanels : public ::testing::TestWithParam<int> {};

// Each side of the badge stands apart from both panels: the mean luminance of its edge pixels
// against the panel's reaches the graphic contrast (a side that fades into one panel fails).
TEST_P(LogoOnPanels, TheBadgesEdgeStandsApartOnEverySide) {
  auto image = read_image(kSource / "icons" / png_name(GetParam()));
  ASSERT_TRUE(image);
  const int n = image->width;
  double sum[4] = {}, count[4] = {};  // left, top, right, bottom halves of the edge
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      if (!on_edge(*image, x, y)) continue;
      const double l = luminance(image->at(x, y));
      const int sides[] = {x < n / 2 ? 0 : 2, y < n / 2 ? 1 : 3};
      for (int side : sides) sum[side] += l, count[side] += 1;
    }
  for (const Panel& panel : kPanels)
    for (int side = 0; side < 4; ++side) {
      ASSERT_GT(count[side], 0) << "no edge on side " << side;
      EXPECT_GE(contrast(sum[side] / count[side], luminance(panel.rgb)), kGraphicContrast)
          << panel.name << ", side " << side << " (left, top, right, bottom)";
    }
}

// The white cloud shows inside the badge: enough of the inner pixels contrast with the badge's
// own colour (its median) to draw an outline at least as long as the icon is wide.
TEST_P(LogoOnPanels, TheCloudShowsInsideTheBadge) {
  auto image = read_image(kSource / "icons" / png_name(GetParam()));
  ASSERT_TRUE(image);
  std::vector<double> inner;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      if (opaque(*image, x, y) && !on_edge(*image, x, y))
        inner.push_back(luminance(image->at(x, y)));
  ASSERT_FALSE(inner.empty());
  std::vector<double> sorted = inner;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  const double badge = sorted[sorted.size() / 2];
  const auto cloud = std::count_if(inner.begin(), inner.end(), [&](double l) {
    return l > badge && contrast(l, badge) >= kGraphicContrast;
  });
  EXPECT_GE(cloud, image->width);
}

INSTANTIATE_TEST_SUITE_P(SmallSizes, LogoOnPanels, ::testing::Values(16, 22, 24, 32),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

}  // namespace
}  // namespace cv::test
