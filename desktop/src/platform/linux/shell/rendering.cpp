/*
 * Turns environment variables, a look into /dev/dri and the kind of display into one acceleration
 * policy for a web view's settings. rendering_facts gathers the inputs, choose_acceleration
 * decides from them alone, and apply_acceleration writes the outcome into WebKit. The caller
 * passes each result on to the next step; nothing is kept here between calls.
 */
#include "platform/linux/shell/rendering.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace velkaris::platform::gtk {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Mesa's reading of a boolean setting.
bool mesa_true(std::string_view text) {
  static constexpr std::array<std::string_view, 4> yes{"1", "true", "y", "yes"};
  return std::ranges::find(yes, lower(text)) != yes.end();
}

// The view points into the environment itself, so changing the variable later can leave it
// dangling. A variable set to nothing gives an empty view, not nullopt.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

bool usable_render_node() {
  DIR* dri = opendir("/dev/dri");
  if (dri == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dri)) {
    // A node the process may not both read and write is passed over, and the next one is tried.
    if (std::string_view(entry->d_name).starts_with("renderD") &&
        access((std::string("/dev/dri/") + entry->d_name).c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  closedir(dri);
  return found;
}

bool display_renders_directly(GdkDisplay* display) {
  if (display == nullptr) return false;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return true;
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // Without DRI3 (a virtual or remote X server) Mesa renders on the CPU whatever GPU the machine has.
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error) != 0;
  }
#endif
  return false;
}

}  // namespace

Acceleration choose_acceleration(const RenderingFacts& facts) {
  // Comes first so that it outranks the rest: with "default", even LIBGL_ALWAYS_SOFTWARE=1 no
  // longer counts.
  if (facts.forced) {
    std::string forced = lower(*facts.forced);
    if (forced == "never") return Acceleration::never;
    if (forced == "default") return Acceleration::engine_default;
  }
  if (facts.always_software && mesa_true(*facts.always_software)) return Acceleration::never;
  // Only a software driver settles the choice; another name falls through to the hardware facts
  // below.
  if (facts.gallium_driver) {
    std::string driver = lower(*facts.gallium_driver);
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast") return Acceleration::never;
  }
  if (!facts.render_node || !facts.direct_rendering) return Acceleration::never;
  return Acceleration::engine_default;
}

RenderingFacts rendering_facts(GdkDisplay* display) {
  if (display == nullptr) display = gdk_display_get_default();
  RenderingFacts facts;
  facts.forced = env("VELKARIS_HARDWARE_ACCELERATION");
  facts.always_software = env("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = env("GALLIUM_DRIVER");
  facts.render_node = usable_render_node();
  // Without a render node the display is not asked, since the answer would be never anyway.
  facts.direct_rendering = facts.render_node && display_renders_directly(display);
  return facts;
}

void apply_acceleration(WebKitSettings* settings, Acceleration acceleration) {
  // engine_default leaves the settings untouched, so it does not undo an earlier never.
  if (acceleration == Acceleration::never) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace velkaris::platform::gtk
