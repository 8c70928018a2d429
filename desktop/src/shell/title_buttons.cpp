/*
 * Keeps two button bars at an overlay's top corners in step with the desktop's button layout, and
 * works out the window's smallest size from that layout and the font resolution. The layout
 * setting is parsed into a list of names per side, and each list is written back as a one-sided
 * layout string, from which GTK builds that bar's buttons. Changes arrive as property
 * notifications: a handler compares the new value with the stored one, stores it, and only then
 * calls the owner's callback, which can therefore read the new state.
 */
#include "shell/title_buttons.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velkaris::shell {

namespace {

// Used both to filter the names in the setting and as style classes to look up, so the spelling
// has to match GTK's in both places.
constexpr std::array<std::string_view, 3> window_buttons = {"close", "minimize", "maximize"};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// A bar with no title of its own (which keeps it as narrow as its buttons), at one top corner.
GtkWidget* make_bar(GtkAlign corner) {
  GtkWidget* bar = gtk_header_bar_new();
  GtkWidget* no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // Shown by hand: the bar is exempt from show_all, which therefore never reaches this box.
  gtk_widget_show(no_title);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), no_title);
  gtk_header_bar_set_has_subtitle(GTK_HEADER_BAR(bar), FALSE);
  g_object_set(bar, "spacing", 0, nullptr);
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_widget_set_halign(bar, corner);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "velkaris-title-buttons");
  // Shown only while it holds buttons, whatever shows the window's other widgets.
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

// The setting as the screen has it now.
TitleLayout current(GtkSettings* settings) {
  // The getter hands over a copy to free; a null value is read as an empty layout, which hides
  // both bars.
  gchar* value = nullptr;
  g_object_get(settings, "gtk-decoration-layout", &value, nullptr);
  TitleLayout layout = title_layout(value != nullptr ? value : "");
  g_free(value);
  return layout;
}

}  // namespace

TitleLayout title_layout(std::string_view setting) {
  TitleLayout layout;
  // Shared by both sides, so the first mention wins: "close:close,maximize" gives start {close}
  // and end {maximize}.
  std::vector<std::string> seen;
  const std::size_t colon = setting.find(':');
  auto take = [&](std::string_view side, std::vector<std::string>& into) {
    while (!side.empty()) {
      const std::size_t comma = side.find(',');
      const std::string_view name = side.substr(0, comma);
      side = comma == std::string_view::npos ? std::string_view() : side.substr(comma + 1);
      if (std::ranges::find(window_buttons, name) == window_buttons.end()) continue;
      if (std::ranges::find(seen, name) != seen.end()) continue;
      seen.emplace_back(name);
      into.emplace_back(name);
    }
  };
  take(setting.substr(0, colon), layout.start);
  // GTK reads only up to a second colon.
  if (colon != std::string_view::npos) take(setting.substr(colon + 1, setting.find(':', colon + 1) - colon - 1), layout.end);
  return layout;
}

double page_zoom(GdkScreen* screen) {
  // GDK reports -1 when no resolution is set; that and a null screen both end as zoom 1, while 120
  // dpi gives 1.25.
  const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1;
  return resolution > 0 ? resolution / 96 : 1;
}

Size minimum_size(Size least, double zoom, const TitleLayout& layout, Size frame) {
  const int room = title_button_room * static_cast<int>(layout.start.size() + layout.end.size());
  // Rounded up, so that the page never has a fraction of a pixel less than it needs; a hair over a whole
  // number (the zoom's own rounding) stays that number.
  const auto up = [](double pixels) { return static_cast<int>(std::ceil(pixels - 1e-6)); };
  zoom = std::max(1.0, zoom);
  // Only the page's own part is scaled. With least 400x300, zoom 1.25, three buttons (room 72) and
  // a 10x10 frame, the width is ceil(1.25 * 318) + 72 + 10 = 480 and the height ceil(1.25 * 290) +
  // 10 = 373.
  return {up(zoom * (least.width - frame.width - room)) + room + frame.width,
          up(zoom * (least.height - frame.height)) + frame.height};
}

std::vector<GtkWidget*> shown_buttons(GtkWidget* bar) {
  struct Search {
    static void visit(GtkWidget* widget, gpointer data) {
      auto* found = static_cast<std::vector<GtkWidget*>*>(data);
      if (GTK_IS_BUTTON(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), "titlebutton")) {
        // Tests the button's own flag only, not whether its ancestors are visible.
        if (gtk_widget_get_visible(widget)) found->push_back(widget);
      } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), visit, data);
      }
    }
  };
  std::vector<GtkWidget*> found;
  if (gtk_widget_get_visible(bar)) gtk_container_forall(GTK_CONTAINER(bar), Search::visit, &found);
  return found;
}

std::string button_name(GtkWidget* button) {
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  for (std::string_view name : window_buttons) {
    if (gtk_style_context_has_class(style, std::string(name).c_str())) return std::string(name);
  }
  return {};
}

TitleButtons::TitleButtons(GtkOverlay* overlay, std::function<void()> changed)
    : start_(make_bar(GTK_ALIGN_START)),
      end_(make_bar(GTK_ALIGN_END)),
      settings_(gtk_widget_get_settings(GTK_WIDGET(overlay))),
      screen_(gtk_widget_get_screen(GTK_WIDGET(overlay))),
      changed_(std::move(changed)) {
  gtk_overlay_add_overlay(overlay, start_);
  gtk_overlay_add_overlay(overlay, end_);
  // Both pointers are borrowed from GTK; the references keep the objects alive until the
  // destructor has disconnected from them.
  g_object_ref(settings_);
  g_object_ref(screen_);
  watch_ = g_signal_connect(settings_, "notify::gtk-decoration-layout", G_CALLBACK(on_setting), this);
  // The screen's resolution follows the desktop's text scale as it changes.
  resolution_watch_ = g_signal_connect(screen_, "notify::resolution", G_CALLBACK(on_resolution), this);
  // The first state is set directly, not through the handlers, so the callback does not run before
  // the owner holds this object.
  zoom_ = page_zoom(screen_);
  apply(current(settings_));
}

TitleButtons::~TitleButtons() {
  // The handlers carry a bare pointer to this object, and the settings and screen can outlive it,
  // so they must go before the references do.
  g_signal_handler_disconnect(settings_, watch_);
  g_signal_handler_disconnect(screen_, resolution_watch_);
  g_object_unref(settings_);
  g_object_unref(screen_);
}

void TitleButtons::on_resolution(GObject*, GParamSpec*, gpointer self) {
  auto* buttons = static_cast<TitleButtons*>(self);
  const double zoom = page_zoom(buttons->screen_);
  if (zoom == buttons->zoom_) return;
  buttons->zoom_ = zoom;
  if (buttons->changed_) buttons->changed_();
}

void TitleButtons::on_setting(GObject*, GParamSpec*, gpointer self) {
  auto* buttons = static_cast<TitleButtons*>(self);
  TitleLayout layout = current(buttons->settings_);
  // A change only in names that are left out, such as "menu:close" to ":close", parses to the same
  // layout and stops here.
  if (layout == buttons->layout_) return;
  buttons->apply(layout);
  if (buttons->changed_) buttons->changed_();
}

void TitleButtons::apply(const TitleLayout& layout) {
  layout_ = layout;
  // Each bar holds one end's buttons; the colon puts them at its own side.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(start_), (joined(layout.start) + ":").c_str());
  // For example, an end of {minimize, maximize} becomes ":minimize,maximize".
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(end_), (":" + joined(layout.end)).c_str());
  gtk_widget_set_visible(start_, !layout.start.empty());
  gtk_widget_set_visible(end_, !layout.end.empty());
}

}  // namespace velkaris::shell
