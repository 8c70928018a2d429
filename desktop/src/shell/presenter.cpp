#include "shell/presenter.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#ifdef GDK_WINDOWING_X11
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

namespace velkaris::shell {

namespace {

// Far enough off any screen that nothing of the window or its shadow is seen.
constexpr int offstage = -32000;
// How long after a request the window waits for the page at most.
constexpr guint bound_ms = 2000;

// The top left corner that centres the window on the monitor it would appear on.
std::pair<int, int> centred(GtkWindow* window) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, width, height};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return {area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2)};
}

// Whether the view's own picture, as it would draw now, is one plain colour (nothing of the page yet).
bool plain(GtkWidget* view) {
  const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  if (width <= 0 || height <= 0) return true;
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(picture);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const std::uint32_t first = *reinterpret_cast<const std::uint32_t*>(data);
  bool one = true;
  for (int y = 0; y < height && one; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    one = std::all_of(row, row + width, [first](std::uint32_t pixel) { return pixel == first; });
  }
  cairo_surface_destroy(picture);
  return one;
}

#ifdef GDK_WINDOWING_X11
// Whether a window manager manages the screen (and keeps every window on it).
bool managed(GtkWidget* widget) {
  return g_strcmp0(gdk_x11_screen_get_window_manager_name(gtk_widget_get_screen(widget)), "unknown") != 0;
}

// Nothing of the window shows, and no input reaches it, while its shape is empty: the X server, a window
// manager's frame and a compositor all take it so. Set in the X server only: GTK, which would draw nothing
// of a window shaped so, still draws it, and the web view renders.
void shape_out(GdkWindow* window, bool out) {
  if (out) {
    XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), ShapeBounding, 0, 0, nullptr, 0,
                            ShapeSet, Unsorted);
  } else {
    XShapeCombineMask(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), ShapeBounding, 0, 0, None, ShapeSet);
  }
}

// Makes the window's picture, as it draws now, its background in the X server, which fills in the window
// with it the moment it comes into view, before the window has drawn itself there (without a compositor
// the X server keeps nothing of a window that was not in view).
void fill_with_picture(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const int scale = gdk_window_get_scale_factor(window);
  const int width = gdk_window_get_width(window) * scale, height = gdk_window_get_height(window) * scale;
  GdkVisual* visual = gdk_window_get_visual(window);
  const Pixmap pixmap = XCreatePixmap(display, GDK_WINDOW_XID(window), static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), static_cast<unsigned>(gdk_visual_get_depth(visual)));
  cairo_surface_t* picture = cairo_xlib_surface_create(display, pixmap, gdk_x11_visual_get_xvisual(visual), width, height);
  cairo_surface_set_device_scale(picture, scale, scale);
  cairo_t* cr = cairo_create(picture);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_destroy(picture);
  XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(window), pixmap);
  XFreePixmap(display, pixmap);  // the window keeps it as long as it needs it
}

// Back to no background, as GDK makes its windows.
void stop_filling(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window != nullptr) XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), None);
}
#endif

}  // namespace

Presenter::~Presenter() {
  for (guint source : {bound_source_, bring_source_}) {
    if (source != 0) g_source_remove(source);
  }
}

void Presenter::stage(GtkWindow* window, GtkWidget* view) {
  if (window_ != nullptr) return;
  window_ = window;
  view_ = view;
  GtkWidget* widget = GTK_WIDGET(window);
  g_signal_connect(widget, "draw", G_CALLBACK(on_draw), this);
  gtk_widget_realize(widget);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) {
    // Out of the task bar, not given the focus and shaped to nothing; where no window manager keeps
    // windows on the screen, off it too.
    x11_ = true;
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_focus_on_map(window, FALSE);
    if (!managed(widget)) {
      offstage_ = true;
      gtk_window_move(window, offstage, offstage);
    }
    shape_out(gtk_widget_get_window(widget), true);
  } else
#endif
  {
    // In place but not seen: the pointer goes through it, and keys given to it go nowhere.
    veiled_ = true;
    cairo_region_t* nowhere = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, nowhere);
    cairo_region_destroy(nowhere);
    for (const char* signal : {"key-press-event", "key-release-event"}) {
      g_signal_connect(widget, signal, G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer self) -> gboolean {
                         return static_cast<Presenter*>(self)->veiled_;
                       }),
                       this);
    }
  }
  state_ = State::staged;
  gtk_widget_show(widget);
  if (requested_) bring_in_after(&bound_source_, bound_ms);
}

void Presenter::request() {
  if (state_ == State::presented) return present();
  requested_ = true;
  if (state_ != State::staged) return;
  bring_in_after(&bound_source_, bound_ms);
  if (drawn_) bring_in_after(&bring_source_, 0);
}

void Presenter::once_presented(std::function<void()> then) {
  if (state_ == State::presented) return then();
  waiting_.push_back(std::move(then));
  request();
}

gboolean Presenter::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* presenter = static_cast<Presenter*>(self);
  if (presenter->filling_) {
    // Drawn in view now: the X server's filling has served.
    presenter->filling_ = false;
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
#ifdef GDK_WINDOWING_X11
          stop_filling(GTK_WIDGET(data));
#endif
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(widget), nullptr);
  }
  if (presenter->state_ != State::staged) return FALSE;
  presenter->drawn_ = !plain(presenter->view_);
  // Brought in once this drawing has gone out: then the window's picture (out of view, or held back)
  // holds the page.
  if (presenter->drawn_ && presenter->requested_) presenter->bring_in_after(&presenter->bring_source_, 0);
  if (!presenter->veiled_) return FALSE;  // drawn as usual, where nothing of it shows
  // A clear picture, which the compositor shows as nothing: none of it is opaque.
  gdk_window_set_opaque_region(gtk_widget_get_window(widget), nullptr);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

void Presenter::bring_in_after(guint* source, guint ms) {
  if (*source != 0) return;
  struct Later {
    Presenter* presenter;
    guint* source;
  };
  *source = g_timeout_add_full(
      G_PRIORITY_HIGH_IDLE, ms,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        *later->source = 0;
        later->presenter->bring_in();
        return G_SOURCE_REMOVE;
      },
      new Later{this, source}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void Presenter::bring_in() {
  if (state_ != State::staged) return;
  if (bound_source_ != 0) g_source_remove(std::exchange(bound_source_, 0U));
  if (bring_source_ != 0) g_source_remove(std::exchange(bring_source_, 0U));
  GtkWidget* widget = GTK_WIDGET(window_);
  if (veiled_) {
    veiled_ = false;
    gtk_widget_input_shape_combine_region(widget, nullptr);
    gtk_widget_queue_resize(widget);  // GTK marks the window's opaque part anew
  }
  state_ = State::presented;
#ifdef GDK_WINDOWING_X11
  if (x11_) {
    fill_with_picture(widget);
    shape_out(gtk_widget_get_window(widget), false);
    if (offstage_) {
      auto [x, y] = centred(window_);
      gtk_window_move(window_, x, y);
    }
    gtk_window_set_skip_taskbar_hint(window_, FALSE);
    gtk_window_set_skip_pager_hint(window_, FALSE);
    gtk_window_set_focus_on_map(window_, TRUE);
    filling_ = true;
  }
#endif
  gtk_widget_queue_draw(widget);
  present();
  for (const auto& then : std::exchange(waiting_, {})) then();
}

void Presenter::present() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

}  // namespace velkaris::shell
