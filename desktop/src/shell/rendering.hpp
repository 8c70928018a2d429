#pragma once
// How the window draws: with the engine's default (GPU compositing) on a machine with a real GPU, without
// hardware acceleration where OpenGL would only run on the CPU (Mesa's llvmpipe, softpipe or swrast, or no
// GPU at all). There, compositing costs more than it gives: its shaders are compiled on the CPU at every
// start, and the window stays empty meanwhile. Drawing without acceleration, the application's process has
// no OpenGL to set up before it starts the web engine's processes either: GTK's GL and the engine's DMA-BUF
// renderer stay off, and with them the loading of Mesa's software renderer and the GL context that only
// found out that acceleration was not wanted.
//
// VELKARIS_HARDWARE_ACCELERATION forces the choice (for bug reports): "never" draws without acceleration,
// "default" keeps the engine's default; anything else leaves the choice to the machine.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <webkit2/webkit2.h>

namespace velkaris::shell {

enum class Acceleration { engine_default, never };

// What the choice rests on; each fact is cheap to learn (no GL context is made, nothing is loaded).
struct RenderingFacts {
  std::optional<std::string_view> forced;     // VELKARIS_HARDWARE_ACCELERATION, when set
  std::optional<std::string_view> always_software;  // LIBGL_ALWAYS_SOFTWARE, when set
  std::optional<std::string_view> gallium_driver;   // GALLIUM_DRIVER, when set
  bool render_node = false;       // the process may open a GPU render node (/dev/dri/renderD*)
  bool direct_rendering = false;  // the display lets clients render on the GPU (X11: DRI3; Wayland: yes)
};

// The policy for these facts. Never fails.
Acceleration choose_acceleration(const RenderingFacts& facts);

// The facts of this process and of the display GTK opens (by GDK_BACKEND, WAYLAND_DISPLAY and DISPLAY, as
// GTK chooses it). Needs no GTK, so it can be learnt before GTK starts.
RenderingFacts rendering_facts();

// Sets the web view settings' hardware-acceleration policy for `acceleration`.
void apply_acceleration(WebKitSettings* settings, Acceleration acceleration);

// The process's own settings for drawing without acceleration, as its environment carries them: GTK's GL
// off, and the web engine's DMA-BUF renderer (GPU buffers shared with the web process) off.
inline constexpr std::array<std::pair<const char*, const char*>, 2> process_drawing_settings = {{
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
}};

// Sets those for `acceleration` "never" (nothing for the engine's default), each unless the environment
// already names it (a value of its own stays, for a bug report). Call in main before GTK starts, while the
// process has one thread.
void prepare_process_drawing(Acceleration acceleration);

}  // namespace velkaris::shell
