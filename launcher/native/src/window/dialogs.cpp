#include "window/dialogs.h"

#include <memory>
#include <string>
#include <utility>

#include "core/dialog_plan.h"

namespace window {

namespace {

using Answer = std::function<void(tol::Answer)>;

// A dialog's answer, and the window it belongs to: once the dialog closes that window is
// brought back to the front with the keyboard focus (a desktop without a window manager,
// or one that leaves the focus where the dialog was, would leave the page without it),
// so a key pressed next reaches the page where its focus was.
struct Pending {
  Answer answer;
  GtkWindow* parent;  // a reference held until the answer
  Pending(Answer a, GtkWindow* p) : answer(std::move(a)), parent(p) {
    if (parent) g_object_ref(parent);
  }
  ~Pending() {
    if (parent) g_object_unref(parent);
  }
  void operator()(tol::Answer value) {
    if (parent && gtk_widget_get_visible(GTK_WIDGET(parent))) gtk_window_present(parent);
    answer(std::move(value));
  }
};

// The page's button labels with a mnemonic each, as GTK's own Yes, No, Open and Cancel
// have one, so that Alt and a letter answer a dialog in either language: the button that
// answers true chooses first. Empty where the request names no label.
std::pair<std::string, std::string> button_labels(const tol::DialogRequest& r) {
  auto marked = tol::mnemonic_labels({r.ok_label.value_or(""), r.cancel_label.value_or("")});
  return {marked[0], marked[1]};
}

void add_filters(GtkFileChooser* chooser, const std::vector<tol::FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "*" is every file, a name without a dot included.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

void start_at(GtkFileChooser* chooser, const tol::DialogRequest& r) {
  tol::DialogStart start = tol::dialog_start(r, g_get_home_dir());
  if (start.file) gtk_file_chooser_set_filename(chooser, start.file->c_str());
  else gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (start.name) gtk_file_chooser_set_current_name(chooser, start.name->c_str());
}

void on_chosen(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> answer(static_cast<Pending*>(data));
  char* name = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  tol::Answer chosen = tol::chosen_path(name);
  g_free(name);
  g_object_unref(dialog);
  (*answer)(std::move(chosen));
}

void on_answered(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> answer(static_cast<Pending*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*answer)(tol::Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT));
}

// The focused button of a question shows a ring as clear as the page's (2 px in the
// theme's selection colour) where the theme draws a faint dotted line.
void add_focus_ring(GtkWidget* dialog) {
  static GtkCssProvider* ring = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "messagedialog button:focus { outline: 2px solid @theme_selected_bg_color; outline-offset: -3px; }", -1, nullptr);
    return css;  // kept for the process's life
  }();
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(dialog), GTK_STYLE_PROVIDER(ring),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void ask(GtkWindow* parent, const tol::DialogRequest& r, Answer answer) {
  bool labelled = r.ok_label && r.cancel_label;
  // Many desktops show no title bar on a message box: the title leads inside it.
  bool titled = !r.title.empty();
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             r.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                             labelled ? GTK_BUTTONS_NONE : GTK_BUTTONS_YES_NO, "%s",
                                             titled ? r.title.c_str() : r.message.c_str());
  if (titled) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", r.message.c_str());
  if (labelled) {
    auto [ok, cancel] = button_labels(r);
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_ACCEPT);
  }
  // The default button has the focus and answers Enter: a question whose yes removes or
  // overwrites something, or stops work under way, needs a deliberate choice of it. Its
  // focus ring shows from the start (GTK draws it only once a key is pressed in the
  // window): a keyboard player sees what Enter does before pressing it.
  if (r.destructive) gtk_dialog_set_default_response(GTK_DIALOG(dialog), labelled ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_NO);
  else if (labelled) gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_answered), new Pending(std::move(answer), parent));
  add_focus_ring(dialog);
  gtk_widget_show(dialog);
  gtk_window_set_focus_visible(GTK_WINDOW(dialog), TRUE);
}

}  // namespace

void show_dialog(GtkWindow* parent, tol::DialogRequest request, std::function<void(tol::Answer)> answer) {
  if (request.kind == tol::DialogKind::Ask) return ask(parent, request, std::move(answer));
  GtkFileChooserAction action = request.kind == tol::DialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory                   ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The page's words for the buttons; GTK's own are in the process's language.
  auto [accept, cancel] = button_labels(request);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent, action,
                                  accept.empty() ? nullptr : accept.c_str(), cancel.empty() ? nullptr : cancel.c_str());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (request.kind == tol::DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, request.filters);
  start_at(chooser, request);
  g_signal_connect(dialog, "response", G_CALLBACK(on_chosen), new Pending(std::move(answer), parent));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace window
