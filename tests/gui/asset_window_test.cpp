// Asset addresses in the real window under a private X display: an image and a frame of a cached
// file render in the page (read back from a screenshot), a cached SVG's script does not run,
// while a link leaving the scope, a file outside it and the credential key are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/run.hpp"
#include "config/context.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "gui/window_pixels.hpp"
#include "os/secret_protect.hpp"
#include "shell/asset_scope.hpp"
#include "shells/gtk/assets.hpp"
#include "shells/gtk/gobject_ptr.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;
using gtk::GObjectPtr;

constexpr guint32 kMagenta = 0xff00ffff;
constexpr guint32 kGreen = 0x00ff00ff;

// A 64 by 64 PNG of one colour (RGBA as 0xRRGGBBAA).
void write_png(const fs::path& path, guint32 rgba) {
  fs::create_directories(path.parent_path());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64));
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr)) << path;
}

std::string address_of(const fs::path& path) {
  return gtk::asset_address_base() + shell::asset_address_path(path);
}

// Places an element of `tag` on `src` at (x, y), 64 by 64, above the page; answers "load" or
// "error" for an image, "load" for a frame.
std::string place(gtk::GtkShell& s, const char* tag, const std::string& src, int x, int y) {
  auto r = page_eval(s, "const e = document.createElement(" + compact(json(tag)) + ");\n" +
                            "Object.assign(e.style, { position: 'fixed', left: '" +
                            std::to_string(x) + "px', top: '" + std::to_string(y) +
                            "px', width: '64px', height: '64px', border: '0', zIndex: 100000 });\n"
                            "const done = new Promise((resolve) => { e.onload = () => "
                            "resolve('load'); e.onerror = () => resolve('error'); });\n"
                            "e.src = " +
                            compact(json(src)) +
                            ";\ndocument.body.append(e);\n"
                            "return await Promise.race([done, new Promise((r) => "
                            "setTimeout(() => r('timeout'), 10000))]);");
  return r ? parse_json(*r).get<std::string>() : "script error: " + r.error();
}

TEST(GtkAssetScheme, CachedImagesRenderAndNothingOutsideTheScopeLoads) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  // The temporary folder is in the scope and this home lies in it: it gets one of its own.
  home.set_env("TMPDIR", home.write("tmp/.keep", "").parent_path().string());
  const std::string id = build_context().identifier;
  const fs::path cached = home.cache() / id / "thumb" / "a b#1.png";
  const fs::path outside = home.root() / "private" / "photo.png";
  const fs::path leak = home.cache() / id / "thumb" / "leak.png";
  write_png(cached, kMagenta);
  write_png(outside, kGreen);
  fs::create_symlink(outside, leak);
  auto key = os::secret_key_path(id);
  ASSERT_TRUE(key.ok()) << key.error();
  write_png(*key, kGreen);  // served, it would show as an image
  // A cached SVG whose script, if it ran, would turn it from magenta to green.
  const fs::path svg =
      home.write(home.cache() / id / "preview" / "0123456789abcdef.svg",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                 "<rect id=\"r\" width=\"64\" height=\"64\" fill=\"#ff00ff\"/><script><![CDATA["
                 "document.getElementById('r').setAttribute('fill', '#00ff00');]]></script></svg>");

  gtk::GtkShell shell;
  int code = run_shell(shell, app::describe_application(), [&](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s)) << "the embedded page did not load";
    auto base = page_eval(s, "return window.__CINDERVALE__.assetBase;");
    EXPECT_EQ(text_of(base), "\"asset://localhost\"");

    EXPECT_EQ(place(s, "img", address_of(cached), 100, 100), "load");
    EXPECT_EQ(place(s, "iframe", address_of(cached), 300, 100), "load");
    EXPECT_EQ(place(s, "img", address_of(outside), 500, 100), "error");
    EXPECT_EQ(place(s, "img", address_of(leak), 700, 100), "error");
    EXPECT_EQ(place(s, "img", address_of(*key), 900, 100), "error");
    EXPECT_EQ(place(s, "img", address_of(cached) + "?x=1", 1100, 100), "error");
    EXPECT_EQ(place(s, "iframe", address_of(svg), 100, 300), "load");

    spin_for(800);
    auto shot = window_pixels("desktop-asset-images");
    ASSERT_TRUE(shot) << "no screenshot of the window";
    EXPECT_EQ(pixel_at(shot.get(), 132, 132), 0xff00ffu) << "the image";
    EXPECT_EQ(pixel_at(shot.get(), 332, 132), 0xff00ffu) << "the frame";
    for (int x : {532, 732, 932}) EXPECT_NE(pixel_at(shot.get(), x, 132), 0x00ff00u) << x;
    EXPECT_EQ(pixel_at(shot.get(), 132, 332), 0xff00ffu) << "the SVG's script ran";
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace cv::test
