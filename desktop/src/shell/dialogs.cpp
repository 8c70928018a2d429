/*
 * Lets a worker ask the user something and sleep until the main loop has the reply. The request is
 * posted to the loop, may wait there for the parent window to appear, and then builds a dialog
 * whose response handler answers a OneShot. Copies of that OneShot travel through the closures, so
 * wherever the chain is dropped, the last copy to go wakes the worker with nullopt.
 */
#include "shell/dialogs.hpp"

#include <string>
#include <utility>

#include "shell/main_loop.hpp"

namespace velkaris::shell {

namespace {

// Connects `handler` to the "response" signal; the heap copy lives until the object is finalised.
template <typename Handler>
void on_response(gpointer object, Handler handler) {
  // The captureless lambda becomes a plain C callback through the unary plus; the handler's own
  // captures travel in `data`, which the closure's destroy notifier deletes.
  g_signal_connect_data(
      object, "response",
      G_CALLBACK(+[](gpointer self, gint response, gpointer data) { (*static_cast<Handler*>(data))(self, response); }),
      new Handler(std::move(handler)), [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); },
      GConnectFlags(0));
}

// Runs `show` once `when_shown` lets it (at once without one).
void show_when(const WhenShown& when_shown, std::function<void()> show) {
  // A gate that drops `show` also drops the OneShot copy inside it.
  if (when_shown) return when_shown(std::move(show));
  show();
}

void show_confirm(GtkWindow* parent, const app::ConfirmDialog& dialog, const OneShot<bool>& shot) {
  // Texts go through "%s", so a percent sign in them is not read as a format.
  GtkWidget* widget = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(widget), dialog.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
  // Enter therefore cancels unless the user moves to the other button.
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
  // A dialog destroyed without a response (its parent went away) drops the handler: nullopt.
  on_response(widget, [shot](gpointer self, gint response) {
    // Closing the dialog arrives as a response other than ACCEPT and so gives false. Answering
    // before the destroy means the handler's release finds the OneShot already done.
    shot.answer(response == GTK_RESPONSE_ACCEPT);
    gtk_widget_destroy(GTK_WIDGET(self));
  });
  gtk_widget_show(widget);
}

using Picked = std::optional<std::filesystem::path>;

void show_chooser(GtkWindow* parent, const app::FileDialog& dialog, const OneShot<Picked>& shot) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, dialog.filter_name.c_str());
  for (const std::string& extension : dialog.filter_extensions) {
    // An extension is given without its dot: "toml" becomes the pattern "*.toml".
    gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
  on_response(chooser, [shot](gpointer self, gint response) {
    Picked picked;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The name is null when the choice has no local path; `picked` then stays empty, just as
      // after a cancel.
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))) {
        picked = std::filesystem::path(name);
        g_free(name);
      }
    }
    shot.answer(std::move(picked));
    g_object_unref(self);  // the reference the dialog was created with
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

std::optional<bool> confirm(GtkWindow* parent, WhenShown when_shown, const app::ConfirmDialog& dialog) {
  return ask_main<bool>([parent, when_shown = std::move(when_shown), dialog](OneShot<bool> shot) {
    show_when(when_shown, [parent, dialog, shot] { show_confirm(parent, dialog, shot); });
  });
}

std::optional<Picked> choose_file(GtkWindow* parent, WhenShown when_shown, const app::FileDialog& dialog) {
  // ask_main adds the outer optional around Picked, which keeps a cancelled dialog apart from one
  // that was never answered.
  return ask_main<Picked>([parent, when_shown = std::move(when_shown), dialog](OneShot<Picked> shot) {
    show_when(when_shown, [parent, dialog, shot] { show_chooser(parent, dialog, shot); });
  });
}

}  // namespace velkaris::shell
