#pragma once
// The window's close, minimise and maximise buttons, floating over the page's brand row where the desktop
// puts its own windows' buttons: GTK's setting "gtk-decoration-layout" (which the desktop sets through its
// settings service, or settings.ini gives) names the buttons at the left end before a colon and those at
// the right end after it, in their order. The buttons follow the setting as it changes.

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

// The window buttons a title bar shows (none while the bar is hidden), in the bar's own order: the bar
// keeps them as internal children, which only forall reaches.
std::vector<GtkWidget*> shown_buttons(GtkWidget* bar);

// Which window button `button` is, by its style class: "close", "minimize", "maximize", else "".
std::string button_name(GtkWidget* button);

// Two transparent bars without a title, one at each top corner of an overlay, holding the buttons of the
// screen's current layout; a bar without buttons is hidden, so it covers nothing of the page.
class TitleButtons {
 public:
  // Adds the bars over `overlay` and follows the setting; `changed` is called on the main thread after a
  // change of the layout has reached the bars. Main thread.
  TitleButtons(GtkOverlay* overlay, std::function<void()> changed);
  ~TitleButtons();
  TitleButtons(const TitleButtons&) = delete;
  TitleButtons& operator=(const TitleButtons&) = delete;

  const TitleLayout& layout() const { return layout_; }
  GtkWidget* start() const { return start_; }  // the bar at the top left corner
  GtkWidget* end() const { return end_; }      // the bar at the top right corner

 private:
  static void on_setting(GObject*, GParamSpec*, gpointer self);
  void apply(const TitleLayout& layout);

  GtkWidget* start_;
  GtkWidget* end_;
  GtkSettings* settings_;
  gulong watch_ = 0;
  TitleLayout layout_;
  std::function<void()> changed_;
};

}  // namespace velkaris::shell
