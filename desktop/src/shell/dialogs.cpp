#include "shell/dialogs.hpp"

#include <string>

#include "shell/main_loop.hpp"

namespace velkaris::shell {

namespace {

// Connects `handler` to the "response" signal; the heap copy lives until the object is finalised.
template <typename Handler>
void on_response(gpointer object, Handler handler) {
  g_signal_connect_data(
      object, "response",
      G_CALLBACK(+[](gpointer self, gint response, gpointer data) { (*static_cast<Handler*>(data))(self, response); }),
      new Handler(std::move(handler)), [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); },
      GConnectFlags(0));
}

}  // namespace

std::optional<bool> confirm(GtkWindow* parent, const app::ConfirmDialog& dialog) {
  return ask_main<bool>([parent, dialog](OneShot<bool> shot) {
    GtkWidget* widget = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    // A dialog destroyed without a response (its parent went away) drops the handler: nullopt.
    on_response(widget, [shot](gpointer self, gint response) {
      shot.answer(response == GTK_RESPONSE_ACCEPT);
      gtk_widget_destroy(GTK_WIDGET(self));
    });
    gtk_widget_show(widget);
  });
}

std::optional<std::optional<std::filesystem::path>> choose_file(GtkWindow* parent, const app::FileDialog& dialog) {
  using Picked = std::optional<std::filesystem::path>;
  return ask_main<Picked>([parent, dialog](OneShot<Picked> shot) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, dialog.filter_name.c_str());
    for (const std::string& extension : dialog.filter_extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
    on_response(chooser, [shot](gpointer self, gint response) {
      Picked picked;
      if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))) {
          picked = std::filesystem::path(name);
          g_free(name);
        }
      }
      shot.answer(std::move(picked));
      g_object_unref(self);  // the reference the dialog was created with
    });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace velkaris::shell
