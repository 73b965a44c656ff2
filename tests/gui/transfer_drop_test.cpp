// A file dropped on the real window from another program is uploaded into the folder shown,
// under a private X display: the drop zone while the drag is over the window, the transfer
// panel while the upload runs (kept as a screenshot), then the file in the listing and at the
// service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "gui/x_input.hpp"
#include "service/faults.hpp"
#include "support/child_process.hpp"
#include "support/service_rig.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

std::string page_text(gtk::GtkShell& s, const std::string& id) {
  auto r = page_eval(s, "return document.getElementById('" + id + "').textContent;");
  return r ? parse_json(*r).get<std::string>() : "error: " + r.error();
}

TEST(GtkTransferDrop, AFileDroppedFromAnotherProgramIsUploadedIntoTheFolderShown) {
  XvfbDesktop desktop;
  ASSERT_TRUE(desktop.ok());
  TempHome home;
  ServiceRig rig;
  ASSERT_TRUE(rig.start().ok());
  rig.svc.store().put_file(rig.account, "docs/keep.txt", "k");
  // Three chunks; the last one waits at the service, so the panel is seen while the file goes up.
  TempFolder files{"cv-transfer-drop"};
  const std::string big(20u << 20, 'x');
  const auto local = files.write("big.bin", big);
  rig.svc.faults().add({.path = "/api/upload-chunk",
                        .form_part = std::pair<std::string, std::string>{"index", "2"},
                        .delay = std::chrono::milliseconds(3000)});
  ChildProcess source({CV_DRAG_SOURCE_PATH, "1300", "50", local.string()});
  gtk::GtkShell shell;
  int code = run_shell(shell, app::describe_application(), [&](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    json connected =
        page_invoke(s, "connect", {{"serverUrl", rig.svc.base_url()}, {"token", rig.token}});
    ASSERT_TRUE(connected.contains("ok")) << connected;
    // Loaded again, the page signs in with the stored credential and lists the account root.
    ASSERT_TRUE(
        page_eval(s, "window.__before = 1; setTimeout(() => location.reload(), 0); return 1;"));
    ASSERT_TRUE(page_holds(s,
                           "!window.__before && window.__CINDERVALE__ && "
                           "!document.getElementById('app').hidden && "
                           "document.getElementById('loading').hidden && "
                           "document.querySelector('.file-item[data-name=\"docs\"]')"));
    ASSERT_TRUE(page_eval(s, R"JS(
      document.querySelector('.file-item[data-name="docs"]')
          .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      return 1;
    )JS"));
    ASSERT_TRUE(page_holds(s, "document.querySelector('.file-item[data-name=\"keep.txt\"]')"));

    drag_into_window(source);
    ASSERT_TRUE(page_holds(s, "!document.getElementById('drop-zone').hidden"))
        << "the drop zone did not show";
    pointer({"mousemove", "505", "405"});
    spin_for(200);
    pointer({"mouseup", "1"});

    // Part of the file has gone up; the last chunk waits.
    ASSERT_TRUE(
        page_holds(s,
                   "document.getElementById('up-title').textContent === 'アップロード中' && "
                   "parseInt(document.getElementById('up-count').textContent) > 0 && "
                   "parseInt(document.getElementById('up-count').textContent) < 100"))
        << page_text(s, "up-title") << " " << page_text(s, "up-count");
    EXPECT_TRUE(page_holds(s, "document.getElementById('drop-zone').hidden"));
    EXPECT_EQ(page_text(s, "up-file-name"), "big.bin");
    const std::string overall = page_text(s, "up-overall");
    EXPECT_TRUE(overall.ends_with(" MB / 20.0 MB") && overall != "20.0 MB / 20.0 MB") << overall;
    spin_for(300);  // the bar's width moves over 0.2 s
    EXPECT_GT(screenshot("desktop-upload-panel"), 20000u) << "the window looks blank";

    EXPECT_TRUE(
        page_holds(s,
                   "[...document.querySelectorAll('#toast-container .toast.ok')]"
                   ".some((e) => e.textContent === '1 件のファイルをアップロードしました')"));
    EXPECT_TRUE(page_holds(s, "document.querySelector('.file-item[data-name=\"big.bin\"]')"));
    EXPECT_EQ(source.read_line(10000).value_or(""), "end");
  });
  EXPECT_EQ(code, 0);
  size_t uploaded = 0;
  rig.svc.store().with_account(rig.account, [&](testsvc::Account& a) {
    const testsvc::Node* node = a.find(a.root + "/docs/big.bin");
    uploaded = node ? node->content.str().size() : 0;
  });
  EXPECT_EQ(uploaded, big.size());
}

}  // namespace
}  // namespace cv::test
