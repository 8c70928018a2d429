#include "shell/rendering.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#endif

namespace velkaris::shell {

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
    if (std::string_view(entry->d_name).starts_with("renderD") &&
        access((std::string("/dev/dri/") + entry->d_name).c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  closedir(dri);
  return found;
}

// Whether a Wayland compositor listens where GTK would connect to it: WAYLAND_DISPLAY (a name in the
// runtime folder, or a path), else "wayland-0" in the runtime folder.
bool wayland_reachable() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  std::string socket = name != nullptr && *name != '\0' ? name : "wayland-0";
  if (!socket.starts_with('/')) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    socket = std::string(runtime) + "/" + socket;
  }
  struct stat info {};
  return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Without DRI3 (a virtual or remote X server) Mesa renders on the CPU whatever GPU the machine has. A
// connection of its own, closed again: GTK may not have opened the display yet.
bool x11_renders_directly() {
#ifdef GDK_WINDOWING_X11
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  int opcode = 0, event = 0, error = 0;
  const bool dri3 = XQueryExtension(display, "DRI3", &opcode, &event, &error) != 0;
  XCloseDisplay(display);
  return dri3;
#else
  return false;
#endif
}

// The display GTK opens, found in GTK's own order: the backends GDK_BACKEND names ("*", all of them, when
// unset), Wayland before X11, the first one there.
bool display_renders_directly() {
  const char* backends = std::getenv("GDK_BACKEND");
  std::string_view list = backends != nullptr && *backends != '\0' ? backends : "*";
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view backend = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if ((backend == "*" || backend == "wayland") && wayland_reachable()) return true;
    if ((backend == "*" || backend == "x11") && std::getenv("DISPLAY") != nullptr) return x11_renders_directly();
  }
  return false;
}

}  // namespace

Acceleration choose_acceleration(const RenderingFacts& facts) {
  if (facts.forced) {
    std::string forced = lower(*facts.forced);
    if (forced == "never") return Acceleration::never;
    if (forced == "default") return Acceleration::engine_default;
  }
  if (facts.always_software && mesa_true(*facts.always_software)) return Acceleration::never;
  if (facts.gallium_driver) {
    std::string driver = lower(*facts.gallium_driver);
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "swrast") return Acceleration::never;
  }
  if (!facts.render_node || !facts.direct_rendering) return Acceleration::never;
  return Acceleration::engine_default;
}

RenderingFacts rendering_facts() {
  RenderingFacts facts;
  facts.forced = env("VELKARIS_HARDWARE_ACCELERATION");
  facts.always_software = env("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = env("GALLIUM_DRIVER");
  facts.render_node = usable_render_node();
  facts.direct_rendering = facts.render_node && display_renders_directly();
  return facts;
}

void apply_acceleration(WebKitSettings* settings, Acceleration acceleration) {
  if (acceleration == Acceleration::never) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

void prepare_process_drawing(Acceleration acceleration) {
  if (acceleration != Acceleration::never) return;
  for (const auto& [name, value] : process_drawing_settings) setenv(name, value, /*overwrite=*/0);
}

}  // namespace velkaris::shell
