#pragma once
// The one main window: a GTK window holding the web view that shows the embedded page, the page's command
// channel (one script message handler with reply) and the delivery of events into the page. The window
// hands every command the page may send to the one command table (app/command_table.hpp), where it puts
// its own commands too, and knows nothing of the others there (the system's, the updater's).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/command_table.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/presenter.hpp"
#include "shell/rendering.hpp"
#include "shell/title_buttons.hpp"

namespace velkaris::shell {

class Window {
 public:
  // Creates the window hidden and centred; its web view comes with load_page, drawing with
  // `acceleration` (the machine's choice when not given). Main thread.
  explicit Window(GtkApplication* application, Acceleration acceleration = choose_acceleration(rendering_facts()));
#ifdef VELKARIS_AUTOMATION
  // Test build only: with `automation` on, WebKitWebDriver may drive this window's view (its session,
  // named after the product, gets this view) and the page's console goes to standard output.
  Window(GtkApplication* application, bool automation,
         Acceleration acceleration = choose_acceleration(rendering_facts()));
#endif
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Puts the window's own commands in `table`: "plugin:app|version", "plugin:event|emit", "…|emit_to",
  // "…|listen" and "…|unlisten" (the page has this one window, so its events come back into its page),
  // "plugin:window|show" and "plugin:window|start_dragging". Each answers at once. Main thread.
  void add_commands(app::CommandTable& table);

  // Where every command of the page's goes, once the window has let it through: the one table, which
  // must outlive the window's messages. Until set, they answer that the application is not ready.
  void use_commands(const app::CommandTable& table);

  // Makes the web view and loads the embedded page (once). The view keeps its persistent data (the
  // page's local storage) in `data_dir`, which is made owner-only here; with an empty path, or when
  // the folder cannot be made, nothing is kept. Called only once setup has made the data folder, so a
  // failed start leaves nothing behind. Main thread.
  void load_page(const std::filesystem::path& data_dir);

  // Shows the window and gives it focus (what the page's "plugin:window|show" does): at once when it is
  // on the screen, else once its page is drawn (presenter.hpp). Main thread.
  void show();

  // Runs what it is given on the main loop once the window is on the screen (at once when it is; else it
  // is asked to be shown, as `show` does), and drops it if the window goes first; a copy may outlive the
  // window. Main thread.
  std::function<void(std::function<void()>)> when_shown() const;

  // Whether the window has been shown on the screen.
  bool presented() const { return presenter_.presented(); }

  // Dispatches the DOM event `name` with `payload` as its detail on the page's window object; nothing
  // before load_page.
  void emit(std::string_view name, const json::Json& payload);

  // Delivers events into the page as emit does for as long as the window lives, and drops them after;
  // a copy may outlive the window (the workers' events reach the main loop later). Main thread.
  std::function<void(std::string_view name, const json::Json& payload)> events() const;

  // The launch's key: the window's script in the page's own document sends it with every message of
  // the page's, and a message without it is refused (as is every message while the view shows another
  // document). 64 hexadecimal digits from the secure random source, new for every window.
  const std::string& bridge_key() const { return bridge_key_; }

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }  // null before load_page
  // The window buttons over the page's top corners (null before load_page).
  const TitleButtons* title_buttons() const { return title_buttons_.get(); }

 private:
  struct Press {
    gint button;
    gint x_root;
    gint y_root;
    guint32 time;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  // The theme the page draws in, reported by the top frame's script: the title buttons and the window's
  // edge follow it.
  static void on_theme(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
#ifdef VELKARIS_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  // Writes the window buttons as they stand to the harness's record (when it names one): left to right,
  // each with its name and its place in the page's coordinates and pixels, the page's width in them, the
  // page's zoom, and where the page starts in the window (in the window's pixels).
  void record_title_buttons();
#endif

  void make_view(const std::filesystem::path& data_dir);
  // (Again) adds the script the page's own document starts with, for the window buttons' current layout.
  void add_page_script(WebKitUserContentManager* content);
  // The window buttons took a new layout, or the page a new zoom: the page's brand row and the window's
  // smallest size follow it.
  void follow_title_buttons();
  // The window's smallest size: the page's own smallest at its zoom, with room for the window buttons.
  void keep_minimum_size();
  void set_theme(bool dark);
  // The page's command `name`, refused when the page may not send it, else handed to the table.
  void handle(std::string_view name, const json::Json& args, app::Reply reply);

#ifdef VELKARIS_AUTOMATION
  bool automation_ = false;
  std::filesystem::path title_record_;  // VELKARIS_IPC_TITLE_BUTTONS_FILE
  std::string title_recorded_;          // what it holds
#endif
  Acceleration acceleration_;
  std::string bridge_key_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<TitleButtons> title_buttons_;
  Size minimum_;  // the window's smallest size, as last given to GTK
  WebKitUserScript* page_script_ = nullptr;
  const app::CommandTable* commands_ = nullptr;
  // What reaches the window later (workers' events through the main loop, its commands in the table)
  // goes through this and finds nothing once the window is gone.
  std::shared_ptr<Window*> alive_;
  std::optional<Press> last_press_;
  // Brings the window onto the screen once its page is drawn.
  Presenter presenter_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace velkaris::shell
