/*
 * Shows GtkFileChooserNative open and save dialogs for page commands, and answers each call when
 * its dialog responds. show parses the options and refuses at once when the window is missing or
 * already has a dialog. Otherwise it builds the chooser and keeps an Open record, keyed by window
 * label, in open_. finish is reached from the dialog's response or from the parent window's
 * destroy. It takes the record out, reads the chosen paths on accept, destroys the dialog and then
 * replies through dialog_answer.
 */
#include "shells/gtk/dialogs.hpp"

#include <vector>

#include "shell/dialog_options.hpp"
#include "shells/gtk/shell_window.hpp"

namespace cv::gtk {
namespace {

// Points the chooser at the default path: an existing folder opens there; otherwise the path's
// folder (when it exists) opens and its last part is the file's name: selected in an open
// dialog, proposed in a save dialog.
void apply_default_path(GtkFileChooser* chooser, shell::DialogKind kind, const std::string& path) {
  // An empty default path leaves the chooser where it opens by itself.
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  GCharPtr name(g_path_get_basename(path.c_str()));
  // A relative path's folder, such as "." for "notes.txt", is not applied, though the name still
  // is.
  if (g_path_is_absolute(folder.get()) && g_file_test(folder.get(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, folder.get());
  if (kind == shell::DialogKind::Save)
    gtk_file_chooser_set_current_name(chooser, name.get());
  else if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
    gtk_file_chooser_set_filename(chooser, path.c_str());
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  // The list and its names belong to the caller; they are copied into strings, then freed with
  // g_free.
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
  g_slist_free_full(names, g_free);
  return paths;
}

}  // namespace

// One shown dialog: the pending reply, the options the answer needs, the chooser, and a held
// parent window with its destroy handler id.
struct FileDialogs::Open {
  FileDialogs* owner;
  std::string label;
  shell::DialogKind kind;
  shell::DialogOptions options;
  shell::ReplyFn reply;
  GObjectPtr<GtkFileChooserNative> native;
  GObjectPtr<GtkWidget> parent;
  gulong parent_destroyed = 0;

  ~Open() {
    if (parent_destroyed) g_signal_handler_disconnect(parent.get(), parent_destroyed);
    // Both handlers are disconnected before the dialog is destroyed, so no signal reaches this
    // record once it is gone.
    g_signal_handlers_disconnect_by_data(native.get(), this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native.get()));
  }

  static void on_response(GtkNativeDialog*, gint response, gpointer self) {
    auto* open = static_cast<Open*>(self);
    // finish erases and deletes this record, so nothing of it is touched after this call.
    open->owner->finish(open->label, response);
  }
  // The window went first: the dialog goes with it, chosen nothing.
  static void on_parent_destroyed(GtkWidget*, gpointer self) {
    auto* open = static_cast<Open*>(self);
    open->owner->finish(open->label, GTK_RESPONSE_CANCEL);
  }
};

FileDialogs::FileDialogs(ShellCommandHost& host) : host_(host) {}

FileDialogs::~FileDialogs() {
  // open_ is emptied before the replies, so any finish reached during them finds nothing; each
  // record closes its dialog when the moved map goes out of scope.
  auto open = std::move(open_);
  for (auto& [label, dialog] : open) dialog->reply(shell::JsonText{"null"});
}

shell::ShellCommandTable FileDialogs::commands() {
  return {
      {"plugin:dialog|open",
       [this](shell::ShellCommandCall& c) { show(shell::DialogKind::Open, c); }},
      {"plugin:dialog|save",
       [this](shell::ShellCommandCall& c) { show(shell::DialogKind::Save, c); }},
  };
}

void FileDialogs::show(shell::DialogKind kind, shell::ShellCommandCall& call) {
  auto options = shell::parse_dialog_options(call.args);
  // Bad options, a missing window and an already open dialog for this window are each answered
  // with an error at once.
  if (!options) return call.reply(fail(options.error()));
  ShellWindow* window = host_.find_window(call.window);
  if (!window) return call.reply(fail("window not found"));
  if (open_.contains(call.window)) return call.reply(fail(shell::kDialogBusy));

  const bool save = kind == shell::DialogKind::Save;
  // Save takes precedence over directory; directory only selects folders in an open dialog.
  const GtkFileChooserAction action = save                 ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options->title;
  // With no title given, a Japanese default is chosen by kind.
  if (title.empty()) title = save ? "保存" : options->directory ? "フォルダーを開く" : "開く";

  auto open = std::make_unique<Open>();
  open->owner = this;
  open->label = call.window;
  open->kind = kind;
  open->options = std::move(*options);
  open->reply = std::move(call.reply);
  open->native = GObjectPtr<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(title.c_str(), window->window(), action, nullptr, nullptr));
  // The held reference keeps the window valid for disconnecting its destroy handler in ~Open.
  open->parent = GObjectPtr<GtkWidget>::retain(GTK_WIDGET(window->window()));

  auto* chooser = GTK_FILE_CHOOSER(open->native.get());
  // Local only, so every chosen entry has a file name for chosen_paths.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !save && open->options.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  apply_default_path(chooser, kind, open->options.default_path);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->native.get()), TRUE);

  g_signal_connect(open->native.get(), "response", G_CALLBACK(Open::on_response), open.get());
  open->parent_destroyed = g_signal_connect(open->parent.get(), "destroy",
                                            G_CALLBACK(Open::on_parent_destroyed), open.get());
  // The reference is taken before the move into open_, which empties the unique_ptr.
  Open& shown = *open;
  open_.emplace(call.window, std::move(open));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(shown.native.get()));
}

void FileDialogs::finish(const std::string& label, int response) {
  auto it = open_.find(label);
  if (it == open_.end()) return;
  // The record leaves open_ first, so a later response or destroy for the same label finds nothing
  // and returns.
  std::unique_ptr<Open> open = std::move(it->second);
  open_.erase(it);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(open->native.get()));
  // The reply is taken and the answer built before the reset destroys the dialog. The reply runs
  // last, so a new dialog for this window can be opened from inside it.
  shell::ReplyFn reply = std::move(open->reply);
  json answer = shell::dialog_answer(open->kind, open->options, std::move(paths));
  open.reset();
  reply(shell::to_json_text(answer));
}

}  // namespace cv::gtk
