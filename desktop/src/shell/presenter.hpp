#pragma once
// When the window comes onto the screen: never before its web view has drawn the page, so that no launch
// shows the empty window. A hidden web view does not render, so while the page starts the window is mapped
// but nothing of it is seen. On X11 it is out of the task bar, not given the focus, and shaped to nothing
// (which takes no input either), off the screen too where no window manager keeps windows on it; coming
// in, the X server fills it in with its picture at once, before it has drawn itself there. Elsewhere
// (Wayland, where a program cannot place its window) it is in its place, painting nothing and taking no
// input. A request to be shown brings it in right after the first drawing of the window in which the
// view's own picture is no longer one plain colour, or 2 s after the request whatever the view shows (a
// page that never draws does not keep the window away); once it is in, a request presents it at once.
// A dialog over the window waits until it is in: before, it would stand alone (or off the screen with it).

#include <functional>
#include <vector>

#include <gtk/gtk.h>

namespace velkaris::shell {

class Presenter {
 public:
  Presenter() = default;
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Maps `window` where it is not seen, with `view` (inside it) rendering. Once, with the page's load on
  // its way. Main thread.
  void stage(GtkWindow* window, GtkWidget* view);

  // Shows the window and gives it focus: at once when it is on the screen, else as said above (a request
  // before `stage` waits for it). Main thread.
  void request();

  // Runs `then` once the window is on the screen: at once when it has come in, else right as it comes in,
  // in its place there (so a dialog over it is placed over it); asks for it to be shown as `request`
  // does. Dropped unrun with the presenter. Main thread.
  void once_presented(std::function<void()> then);

  // Whether the window has come onto the screen.
  bool presented() const { return state_ == State::presented; }

 private:
  enum class State { hidden, staged, presented };

  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  // Brings the window in `ms` after now (0: once what runs now, such as a drawing, is done), unless
  // `source` already does so.
  void bring_in_after(guint* source, guint ms);
  void bring_in();
  void present();

  GtkWindow* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  State state_ = State::hidden;
  bool requested_ = false;
  bool x11_ = false;
  bool offstage_ = false;  // X11: off the screen too
  bool filling_ = false;   // X11: the X server fills the window in with its picture until it draws
  bool veiled_ = false;    // elsewhere: in place, painting nothing
  bool drawn_ = false;     // the view's picture held the page at the last drawing
  std::vector<std::function<void()>> waiting_;  // once_presented
  guint bound_source_ = 0;
  guint bring_source_ = 0;
};

}  // namespace velkaris::shell
