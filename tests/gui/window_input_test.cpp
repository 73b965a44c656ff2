// The window's native dialogs, files dropped on it and its context menu, in the real window
// under a private X display: a dialog opened by the page and answered or cancelled by driving
// it, one dialog at a time, a drop from another program reaching the page with the local paths,
// and a right click that shows no menu of the web view's own but the editing items of a field.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "gui/desktop_servers.hpp"
#include "gui/shell_session.hpp"
#include "gui/x_input.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// The visible toplevel window of this process with this title.
GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    const char* t = gtk_window_get_title(window);
    if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  g_list_free(all);
  return found;
}

// The chooser the dialog falls back to without a portal, once it is shown.
GtkFileChooserDialog* wait_for_chooser(const std::string& title) {
  GtkWindow* found = nullptr;
  spin_until([&] { return (found = toplevel_titled(title)) != nullptr; }, 20);
  return found && GTK_IS_FILE_CHOOSER_DIALOG(found) ? GTK_FILE_CHOOSER_DIALOG(found) : nullptr;
}

// Selects every row of the chooser's file list, as Ctrl+A does, once the folder is listed.
bool select_all_rows(GtkWidget* dialog) {
  GtkTreeView* list = nullptr;
  std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
    if (!list && GTK_IS_TREE_VIEW(w) && gtk_widget_get_mapped(w) &&
        gtk_tree_view_get_model(GTK_TREE_VIEW(w)))
      list = GTK_TREE_VIEW(w);
    if (GTK_IS_CONTAINER(w))
      gtk_container_forall(
          GTK_CONTAINER(w), [](GtkWidget* c, gpointer f) { (*static_cast<decltype(find)*>(f))(c); },
          &find);
  };
  spin_until(
      [&] {
        list = nullptr;
        find(dialog);
        return list && gtk_tree_model_iter_n_children(gtk_tree_view_get_model(list), nullptr) >= 2;
      },
      20);
  if (!list) return false;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
  gtk_tree_selection_select_all(selection);
  return gtk_tree_selection_count_selected_rows(selection) >= 2;
}

// Starts a page call that settles into window.__answer ({ok} or {err}).
void start_call(gtk::GtkShell& shell, const std::string& cmd, const json& args) {
  auto r = page_eval(shell, "window.__answer = undefined; window.__CINDERVALE__.invoke(" +
                                compact(json(cmd)) + ", " + compact(args) +
                                ").then((v) => { window.__answer = { ok: v }; }, (e) => { "
                                "window.__answer = { err: String(e) }; }); return 1;");
  ASSERT_TRUE(r) << r.error();
}

json settled_answer(gtk::GtkShell& shell) {
  Result<std::string> text = fail("not settled");
  spin_until([&] {
    text = page_eval(shell, "return window.__answer ?? null;", 5);
    return text && *text != "null";
  });
  return text ? parse_json(*text) : json{{"script_error", text.error()}};
}

class GtkWindowDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(bus_.ok());
    files_.write("pick/a.txt", "a");
    files_.write("pick/b c.txt", "b");
    fs::create_directories(files_.root() / "tree/sub");
  }

  std::string path(const std::string& rel) const { return (files_.root() / rel).string(); }

  XvfbDisplay display_;
  PrivateSessionBus bus_;  // the chooser's settings go over the session bus
  TempHome home_;
  TempFolder files_{"cv-dialogs"};
  gtk::GtkShell shell_;
};

TEST_F(GtkWindowDialogs, OpenAndSaveAreAnsweredFromTheDialogAndOneIsOpenAtATime) {
  int code = run_shell(shell_, app::describe_application(), [this](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    GtkWindow* main_window = toplevel_titled("CINDERVALE");
    ASSERT_NE(main_window, nullptr);

    // Several files, chosen in the folder of the default path.
    start_call(
        s, "plugin:dialog|open",
        {{"options", {{"title", "選んで"}, {"multiple", true}, {"defaultPath", path("pick")}}}});
    GtkFileChooserDialog* dialog = wait_for_chooser("選んで");
    ASSERT_NE(dialog, nullptr) << "no chooser shown";
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), main_window);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    EXPECT_TRUE(spin_until(
        [&] {
          gtk::GCharPtr folder(gtk_file_chooser_get_current_folder(chooser));
          return folder && folder.get() == path("pick");
        },
        10));

    // A second dialog meanwhile is refused, and the first stays.
    EXPECT_EQ(page_invoke(s, "plugin:dialog|save", {{"options", json::object()}}),
              (json{{"err", "ダイアログはすでに開いています"}}));
    EXPECT_EQ(page_eval(s, "return window.__answer === undefined;").value(), "true");

    ASSERT_TRUE(select_all_rows(GTK_WIDGET(dialog)));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    json answer = settled_answer(s);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    std::vector<std::string> chosen = answer["ok"];
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::string>{path("pick/a.txt"), path("pick/b c.txt")}));

    // Cancelled: null, and the next dialog may open.
    start_call(s, "plugin:dialog|open", {{"options", {{"title", "一つ"}}}});
    dialog = wait_for_chooser("一つ");
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(settled_answer(s), (json{{"ok", nullptr}}));

    // A folder, as one path.
    start_call(s, "plugin:dialog|open",
               {{"options", {{"title", "フォルダー"}, {"directory", true}}}});
    dialog = wait_for_chooser("フォルダー");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // Inside the folder, nothing selected: the folder itself is the choice.
    ASSERT_TRUE(
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), path("tree/sub").c_str()));
    spin_for(500);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(settled_answer(s), (json{{"ok", path("tree/sub")}}));

    // Save: the default path's folder and name proposed, the chosen path answered.
    start_call(s, "plugin:dialog|save",
               {{"options", {{"title", "保存先"}, {"defaultPath", path("pick/report.zip")}}}});
    dialog = wait_for_chooser("保存先");
    ASSERT_NE(dialog, nullptr);
    chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk::GCharPtr name(gtk_file_chooser_get_current_name(chooser));
    EXPECT_EQ(std::string(name ? name.get() : ""), "report.zip");
    spin_for(300);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(settled_answer(s), (json{{"ok", path("pick/report.zip")}}));

    // Options of the wrong type open nothing.
    EXPECT_EQ(page_invoke(s, "plugin:dialog|open", {{"options", {{"multiple", "yes"}}}}),
              (json{{"err", "ダイアログの指定が正しくありません"}}));
  });
  EXPECT_EQ(code, 0);
}

// Drags from the drag source's window at (1300, 50) onto the window at (0, 0), one step at a
// time, each step waiting for what it must cause, so that a slow machine only makes it slower.
class GtkWindowDrops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(bus_.ok());
    files_.write("drop/a b.txt", "a");
    fs::create_directories(files_.root() / "drop/日本 dir");
  }

  std::string path(const std::string& rel) const { return (files_.root() / rel).string(); }

  // A source started for `paths`, its drag begun by the pointer and brought into the window
  // until the page has its enter.
  static void drag_in(gtk::GtkShell& s, ChildProcess& source) {
    drag_into_window(source);
    ASSERT_TRUE(spin_until([&] { return has(s, "enter"); })) << drops(s);
  }

  static json drops(gtk::GtkShell& s) {
    auto r = page_eval(s, "return window.__drops;");
    return r ? parse_json(*r) : json{{"script_error", r.error()}};
  }
  static bool has(gtk::GtkShell& s, const std::string& type) {
    return drops(s).dump().find("\"" + type + "\"") != std::string::npos;
  }

  static void listen(gtk::GtkShell& s) {
    ASSERT_TRUE(page_eval(s, R"JS(
      window.__drops = [];
      window.__CINDERVALE__.listen('window-drag-drop', (p) => window.__drops.push(p));
      return 1;
    )JS"));
  }

  XvfbDisplay display_;
  PrivateSessionBus bus_;  // the chooser's settings go over the session bus
  TempHome home_;
  TempFolder files_{"cv-drops"};
  gtk::GtkShell shell_;
};

TEST_F(GtkWindowDrops, AFileAndAFolderDroppedFromAnotherProgramReachThePage) {
  ChildProcess source(
      {CV_DRAG_SOURCE_PATH, "1300", "50", path("drop/a b.txt"), path("drop/日本 dir")});
  int code =
      run_shell(shell_, app::describe_application(), [this, &source](gtk::GtkShell& s, AppHandle&) {
        ASSERT_TRUE(wait_for_page(s));
        listen(s);
        drag_in(s, source);
        pointer({"mousemove", "505", "405"});
        ASSERT_TRUE(spin_until([&] { return has(s, "over"); })) << drops(s);
        pointer({"mouseup", "1"});
        ASSERT_TRUE(spin_until([&] { return has(s, "drop"); })) << drops(s);

        json seen = drops(s);
        ASSERT_GE(seen.size(), 3u) << seen;
        const json paths = {path("drop/a b.txt"), path("drop/日本 dir")};
        EXPECT_EQ(seen.front()["type"], "enter") << seen;
        EXPECT_EQ(seen.front()["paths"], paths) << seen;
        EXPECT_TRUE(seen.front()["position"]["x"].is_number()) << seen;
        EXPECT_EQ(
            seen.back(),
            (json{{"type", "drop"}, {"paths", paths}, {"position", {{"x", 505.0}, {"y", 405.0}}}}));
        for (size_t i = 1; i + 1 < seen.size(); ++i) {
          EXPECT_EQ(seen[i]["type"], "over") << seen;
          EXPECT_EQ(seen[i]["paths"], json::array()) << seen;
        }
        // The window still shows the page, not the dropped file.
        auto href = page_eval(s, "return location.href;");
        ASSERT_TRUE(href);
        EXPECT_EQ(parse_json(*href).get<std::string>().rfind("file:", 0), std::string::npos)
            << *href;
        EXPECT_EQ(source.read_line(10000).value_or(""), "end");
      });
  EXPECT_EQ(code, 0);
}

TEST_F(GtkWindowDrops, ADragThatLeavesAgainEndsWithALeave) {
  ChildProcess source({CV_DRAG_SOURCE_PATH, "1300", "50", path("drop/a b.txt")});
  int code =
      run_shell(shell_, app::describe_application(), [this, &source](gtk::GtkShell& s, AppHandle&) {
        ASSERT_TRUE(wait_for_page(s));
        listen(s);
        drag_in(s, source);
        pointer({"mousemove", "1400", "150"});
        ASSERT_TRUE(spin_until([&] { return has(s, "leave"); })) << drops(s);
        pointer({"mouseup", "1"});
        spin_for(300);
        json seen = drops(s);
        EXPECT_EQ(seen.front()["paths"], json::array({path("drop/a b.txt")})) << seen;
        EXPECT_EQ(seen.back(), (json{{"type", "leave"}, {"paths", json::array()}})) << seen;
        EXPECT_FALSE(has(s, "drop")) << seen;
      });
  EXPECT_EQ(code, 0);
}

// The page's own drags stay the web view's: an element dragged onto another within the page
// gets its HTML5 drop, and the window reports no dropped files.
TEST_F(GtkWindowDrops, ThePagesOwnDragsStayThePages) {
  int code = run_shell(shell_, app::describe_application(), [](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    listen(s);
    ASSERT_TRUE(page_eval(s, R"JS(
      window.__inpage = { started: false, over: false, dropped: [] };
      const box = (x, y) => {
        const el = document.createElement('div');
        Object.assign(el.style, { position: 'fixed', left: x + 'px', top: y + 'px', width: '120px',
                                  height: '120px', background: '#c33', zIndex: 100000 });
        document.body.append(el);
        return el;
      };
      const from = box(100, 200);
      from.draggable = true;
      // A URI list as well, as a dragged link or image offers it.
      from.addEventListener('dragstart', (e) => {
        e.dataTransfer.setData('text/plain', 'in-page');
        e.dataTransfer.setData('text/uri-list', 'https://example.com/x');
        window.__inpage.started = true;
      });
      const to = box(500, 200);
      to.addEventListener('dragover', (e) => {
        e.preventDefault();
        window.__inpage.over = true;
      });
      to.addEventListener('drop', (e) => {
        e.preventDefault();
        window.__inpage.dropped.push(e.dataTransfer.getData('text/plain'));
      });
      return 1;
    )JS"));
    auto page_has = [&](const std::string& what) {
      return spin_until([&] {
        auto r = page_eval(s, "return window.__inpage." + what + ";", 5);
        return r && *r == "true";
      });
    };
    spin_for(300);
    pointer({"mousemove", "160", "260", "mousedown", "1", "sleep", "0.2", "mousemove", "170", "262",
             "sleep", "0.2", "mousemove", "190", "265"});
    ASSERT_TRUE(page_has("started"));
    pointer({"mousemove", "300", "260", "sleep", "0.2", "mousemove", "550", "260", "sleep", "0.2",
             "mousemove", "560", "262"});
    ASSERT_TRUE(page_has("over"));
    pointer({"mouseup", "1"});
    ASSERT_TRUE(page_has("dropped.length === 1"));
    EXPECT_EQ(page_eval(s, "return window.__inpage.dropped;").value(), "[\"in-page\"]");
    EXPECT_EQ(drops(s), json::array());
  });
  EXPECT_EQ(code, 0);
}

// The pop-up menu shown in this process, when one is.
GtkMenu* shown_menu() {
  GtkMenu* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && child && GTK_IS_MENU(child) &&
        gtk_widget_get_mapped(child))
      found = GTK_MENU(child);
  }
  g_list_free(all);
  return found;
}

// The labels of a menu's items, mnemonics taken out; "-" for a separator.
std::vector<std::string> menu_labels(GtkMenu* menu) {
  std::vector<std::string> labels;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = items; i; i = i->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(i->data))) continue;
    if (GTK_IS_SEPARATOR_MENU_ITEM(i->data) || !GTK_IS_MENU_ITEM(i->data)) {
      labels.emplace_back("-");
      continue;
    }
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
    std::string text = label ? label : "";
    text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
    labels.push_back(text);
  }
  g_list_free(items);
  return labels;
}

class GtkWindowContextMenu : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()); }

  XvfbDisplay display_;
  TempHome home_;
  gtk::GtkShell shell_;
};

// A right click outside the page's own menus (the list and the pins) shows nothing: the web
// view's navigation items would reload the page and lose the folder shown. In a text field the
// menu keeps its editing items and nothing else.
TEST_F(GtkWindowContextMenu, OnlyTextFieldsGetAMenuAndOnlyItsEditingItems) {
  int code = run_shell(shell_, app::describe_application(), [](gtk::GtkShell& s, AppHandle&) {
    ASSERT_TRUE(wait_for_page(s));
    ASSERT_TRUE(page_holds(s, "!document.getElementById('login').hidden"));
    for (const char* selector : {"#login-tagline", ".app-titlebar .titlebar-title"}) {
      click_element(s, selector, "3");
      spin_for(800);
      GtkMenu* menu = shown_menu();
      EXPECT_EQ(menu, nullptr) << selector << ": " << testing::PrintToString(menu_labels(menu));
      if (menu) gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
      spin_for(200);
    }

    ASSERT_TRUE(page_eval(s,
                          "document.getElementById('in-server').value = 'https://x.example'; "
                          "return 1;"));
    click_element(s, "#in-server", "3");
    GtkMenu* menu = nullptr;
    ASSERT_TRUE(spin_until([&] { return (menu = shown_menu()) != nullptr; }, 10))
        << "no menu in the text field";
    std::vector<std::string> labels = menu_labels(menu);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Copy", "Cut", "Paste", "Select All"}));
    gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
    ASSERT_TRUE(spin_until([] { return shown_menu() == nullptr; }, 10));
    // The page is still the one it was.
    EXPECT_EQ(page_eval(s, "return document.getElementById('in-server').value;").value(),
              "\"https://x.example\"");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace cv::test
