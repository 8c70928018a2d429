#pragma once
// The window's close, minimise and maximise buttons, floating over the page's brand row where the desktop
// puts its own windows' buttons: GTK's setting "gtk-decoration-layout" (which the desktop sets through its
// settings service, or settings.ini gives) names the buttons at the left end before a colon and those at
// the right end after it, in their order. The buttons follow the setting as it changes, and the page the
// room they take at the zoom the web view draws it at.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace velkaris::shell {

// The window buttons at each end of the title row, left to right: "close", "minimize", "maximize".
struct TitleLayout {
  std::vector<std::string> start;
  std::vector<std::string> end;
  bool operator==(const TitleLayout&) const = default;
};

// The window buttons of a "gtk-decoration-layout" value, on their side and in their order. Every other
// name (the application menu, the icon, a spacer) is left out, as is a button named a second time; a
// value without a colon puts everything at the left end, as GTK reads it.
TitleLayout title_layout(std::string_view setting);

// The zoom the web view draws the page at on `screen`: the screen's font resolution over 96 dpi (GNOME's
// larger text, Xft.dpi, GDK_DPI_SCALE), 1 where the screen gives none. One pixel of the page is that many
// of the window's (the screen's scale, GDK_SCALE, aside: the web view applies that below both).
double page_zoom(GdkScreen* screen);

// Room the page leaves at its title row's ends for each window button, in the window's pixels: what the
// page's style sheet gives it in its own pixels at zoom 1.
inline constexpr int title_button_room = 24;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The window's smallest size when it is `least` at zoom 1, the buttons of `layout` stand over the page and
// the window's frame takes `frame` of it: at a larger `zoom` the page keeps as many of its own pixels as
// at zoom 1 besides the buttons' room and the frame (both in the window's pixels, whatever the zoom). At
// zoom 1 and below it is `least` itself: smaller text has room to spare there (the web view keeps it from
// getting too small to read, so it shrinks less than the zoom does).
Size minimum_size(Size least, double zoom, const TitleLayout& layout, Size frame);

// The window buttons a title bar shows (none while the bar is hidden), in the bar's own order: the bar
// keeps them as internal children, which only forall reaches.
std::vector<GtkWidget*> shown_buttons(GtkWidget* bar);

// Which window button `button` is, by its style class: "close", "minimize", "maximize", else "".
std::string button_name(GtkWidget* button);

// Two transparent bars without a title, one at each top corner of an overlay, holding the buttons of the
// screen's current layout; a bar without buttons is hidden, so it covers nothing of the page. It follows
// the layout and the page's zoom on the overlay's screen.
class TitleButtons {
 public:
  // Adds the bars over `overlay` and follows the setting and the zoom; `changed` is called on the main
  // thread after a change of the layout has reached the bars, or after a change of the zoom. Main thread.
  TitleButtons(GtkOverlay* overlay, std::function<void()> changed);
  ~TitleButtons();
  TitleButtons(const TitleButtons&) = delete;
  TitleButtons& operator=(const TitleButtons&) = delete;

  const TitleLayout& layout() const { return layout_; }
  double zoom() const { return zoom_; }
  GtkWidget* start() const { return start_; }  // the bar at the top left corner
  GtkWidget* end() const { return end_; }      // the bar at the top right corner

 private:
  static void on_setting(GObject*, GParamSpec*, gpointer self);
  static void on_resolution(GObject*, GParamSpec*, gpointer self);
  void apply(const TitleLayout& layout);

  GtkWidget* start_;
  GtkWidget* end_;
  GtkSettings* settings_;
  GdkScreen* screen_;
  gulong watch_ = 0;
  gulong resolution_watch_ = 0;
  TitleLayout layout_;
  double zoom_ = 1;
  std::function<void()> changed_;
};

}  // namespace velkaris::shell
