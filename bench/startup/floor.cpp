// The floor of the start-up benchmark: the least a GTK window with a WebKitGTK view can do, showing
// <p>x</p> at once in a window of the application's size.
//   startup-floor [default|same|same-process]
//     default       the engine's rendering defaults
//     same          the application's rendering policy for this machine (the web view's setting)
//     same-process  that, and the process set up for it as the application sets itself up (drawing without
//                   acceleration: no GTK GL, no DMA-BUF renderer)
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/rendering.hpp"
#include "settings/settings.hpp"

int main(int argc, char** argv) {
  namespace shell = velkaris::shell;
  const bool process = argc > 1 && std::strcmp(argv[1], "same-process") == 0;
  const bool same = process || (argc > 1 && std::strcmp(argv[1], "same") == 0);
  const shell::Acceleration acceleration = shell::choose_acceleration(shell::rendering_facts());
  if (process) shell::prepare_process_drawing(acceleration);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), velkaris::settings::window_width,
                              velkaris::settings::window_height);
  WebKitSettings* settings = webkit_settings_new();
  if (same) shell::apply_acceleration(settings, acceleration);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>x</p>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
