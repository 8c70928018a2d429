#pragma once
// How the web view draws: with the engine's default (GPU compositing) on a machine with a real GPU, without
// hardware acceleration where OpenGL would only run on the CPU (Mesa's llvmpipe, softpipe or swrast, or no
// GPU at all). There, compositing costs more than it gives: its shaders are compiled on the CPU at every
// start, and the window stays empty meanwhile.
//
// VELKARIS_HARDWARE_ACCELERATION forces the choice (for bug reports): "never" draws without acceleration,
// "default" keeps the engine's default; anything else leaves the choice to the machine.

#include <optional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velkaris::platform::gtk {

enum class Acceleration { engine_default, never };

// What the choice rests on; each fact is cheap to learn (no GL context is made).
struct RenderingFacts {
  std::optional<std::string_view> forced;     // VELKARIS_HARDWARE_ACCELERATION, when set
  std::optional<std::string_view> always_software;  // LIBGL_ALWAYS_SOFTWARE, when set
  std::optional<std::string_view> gallium_driver;   // GALLIUM_DRIVER, when set
  bool render_node = false;       // the process may open a GPU render node (/dev/dri/renderD*)
  bool direct_rendering = false;  // the display lets clients render on the GPU (X11: DRI3; Wayland: yes)
};

// The policy for these facts. Never fails.
Acceleration choose_acceleration(const RenderingFacts& facts);

// The facts of this process and `display` (the default display when null). Main thread.
RenderingFacts rendering_facts(GdkDisplay* display = nullptr);

// Sets the web view settings' hardware-acceleration policy for `acceleration`.
void apply_acceleration(WebKitSettings* settings, Acceleration acceleration);

}  // namespace velkaris::platform::gtk
