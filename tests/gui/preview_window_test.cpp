// Previews in the real window under a private X display, signed in to the test service: an image
// preview and a PDF preview rendered (read back from screenshots kept as artifacts), and a video
// that plays through the media server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "gui/window_pixels.hpp"
#include "service/test_service.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// A one-page PDF with a blue rectangle (0.2 0.4 0.8, rgb 51 102 204) and a line of text.
std::string pdf_document() {
  // Fills a 468 by 400 rectangle at (72, 300) in the colour 0.2 0.4 0.8, then draws a line of text
  // at (72, 240) in font F1 at size 36.
  const std::string stream =
      "q 0.2 0.4 0.8 rg 72 300 468 400 re f Q BT /F1 36 Tf 72 240 Td (CINDERVALE PDF) Tj ET";
  // Objects are numbered from 1 in array order (catalog, pages, page, contents, font), and the "N
  // 0 R" references depend on that order.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object in two pieces
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
      "<< /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // Each object's byte offset is recorded before the object is appended, because the xref table
  // lists those offsets.
  for (size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count is the number of objects plus one, because entry 0 is the free-list head with
  // generation 65535.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    // Offsets are padded to 10 digits; the first object starts after the 9-byte header
    // "%PDF-1.4\n", so its entry is "0000000009 00000 n ".
    std::string n = std::to_string(at);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  // startxref gives the byte offset of the xref keyword, so a reader can find the table by reading
  // from the end of the file.
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Reads the whole file in 64 KiB chunks; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Signs in from the sign-in screen with a token and waits for the listing.
bool sign_in(gtk::GtkShell& s, const std::string& server, const std::string& token) {
  // Succeeds only once the listing shows exactly three entries, the three files this test puts in
  // the service.
  return sign_in_with_token(s, server, token) &&
         page_holds(s, "document.querySelectorAll('#file-list .file-item').length === 3");
}

// Opens the preview of a listed entry as a double-click does.
bool open_preview(gtk::GtkShell& s, const std::string& name) {
  // Escape first closes any open preview. The name is JSON-quoted into the attribute selector, and
  // the result is true once the overlay is visible.
  auto r = page_eval(s,
                     "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));\n"
                     "const el = document.querySelector(`#file-list .file-item[data-name=" +
                         compact(json(name)) +
                         "]`);\n"
                         "el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));\n"
                         "return !document.getElementById('preview-overlay').hidden;");
  return r && *r == "true";
}

TEST(GtkPreviewWindow, ImageAndPdfPreviewsRenderAndAVideoPlays) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;

  // A short WebM video made by ffmpeg.
  const fs::path clip = home.root() / "clip.webm";
  // The lavfi testsrc source produces four seconds of 160x120 video at 15 frames per second,
  // encoded as VP8 with libvpx.
  auto made = run_tool(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=duration=4:size=160x120:rate=15", "-c:v", "libvpx", "-b:v", "200k", clip.string()},
      60);
  ASSERT_EQ(made.exit_code, 0) << made.output;

  testsvc::TestService svc;
  ASSERT_TRUE(svc.start({.https = false}).ok());
  const std::string id = svc.store().add_account({.email = "p@example.com"});
  const std::string token = svc.store().add_token(id);
  // A 240 by 160 image that is magenta throughout, so its centre pixel should read 0xff00ff.
  svc.store().put_file(id, "photo.png", magenta_png(240, 160));
  svc.store().put_file(id, "doc.pdf", pdf_document());
  svc.store().put_file(id, "clip.webm", read_file(clip));

  gtk::GtkShell shell;
  int code = run_shell(shell, app::describe_application(), [&](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s)) << "the embedded page did not load";
    ASSERT_TRUE(sign_in(s, svc.base_url(), token)) << "the listing did not show";

    ASSERT_TRUE(open_preview(s, "photo.png"));
    ASSERT_TRUE(
        page_holds(s,
                   "document.querySelector('#preview-body img.preview-image:not(.is-loading)')"
                   "?.naturalWidth === 240"))
        << "the image preview did not load";
    spin_for(600);
    const json image = rect_of(s, "#preview-body img.preview-image");
    auto shot = window_pixels("desktop-preview-image");
    ASSERT_TRUE(shot) << "no screenshot of the window";
    // The centre of the image's rectangle; for example x = 100 and w = 240 give cx = 220.
    const int cx = image["x"].get<int>() + image["w"].get<int>() / 2;
    const int cy = image["y"].get<int>() + image["h"].get<int>() / 2;
    EXPECT_EQ(pixel_at(shot.get(), cx, cy), 0xff00ffu) << "the image at " << cx << "," << cy;

    // The PDF document in a frame: the window's own viewer draws its page.
    ASSERT_TRUE(open_preview(s, "doc.pdf"));
    ASSERT_TRUE(page_holds(s, "document.querySelector('#preview-body iframe')"));
    const json frame = rect_of(s, "#preview-body iframe");
    bool drawn = false;
    // Each attempt waits 500 ms and takes a new screenshot. More than 400 pixels near 0x3366cc
    // inside the frame's rectangle count as the page being drawn.
    spin_until(
        [&] {
          spin_for(500);
          auto pdf_shot = window_pixels("desktop-preview-pdf");
          if (!pdf_shot) return false;
          drawn = count_near(pdf_shot.get(), frame, 0x3366ccu) > 400;
          return drawn;
        },
        20);
    EXPECT_TRUE(drawn) << "no page of the PDF document in the frame";

    // A video plays through the media server.
    ASSERT_TRUE(open_preview(s, "clip.webm"));
    ASSERT_TRUE(page_holds(s, "document.querySelector('#preview-body video')"));
    // The video is muted so that play() is not blocked by autoplay rules. The script races the
    // playing event against a 20-second timer that reports the media error code, if any.
    auto played =
        page_eval(s,
                  "const v = document.querySelector('#preview-body video');\n"
                  "v.muted = true;\n"
                  "const playing = new Promise((r) => v.addEventListener('playing', () => "
                  "r('playing'), { once: true }));\n"
                  "v.play().catch(() => {});\n"
                  "return await Promise.race([playing, new Promise((r) => setTimeout(() "
                  "=> r('error ' + (v.error?.code ?? 'none')), 20000))]);",
                  30);
    EXPECT_EQ(text_of(played), "\"playing\"");
    // Moving past half a second shows that frames are being decoded, not just that playback
    // started.
    EXPECT_TRUE(page_holds(s, "document.querySelector('#preview-body video').currentTime > 0.5"))
        << "the video did not advance";
    // videoWidth must equal the 160-pixel width the clip was encoded at.
    EXPECT_EQ(
        text_of(page_eval(s, "return document.querySelector('#preview-body video').videoWidth;")),
        "160");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace cv::test
