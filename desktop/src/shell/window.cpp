#include "shell/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/text.hpp"
#include "config/files.hpp"
#include "settings/settings.hpp"
#include "shell/main_loop.hpp"
#include "platform/platform.hpp"
#include "shell/page.hpp"
#include "shell/rendering.hpp"

namespace velkaris::shell {


namespace {

// The window's script sends this key with every message of the page's; it reaches only the page's own
// document, in its top frame.
constexpr const char* key_field = "token";

// How a refusal names the command it refused: whole, in quotes, with control characters visible.
std::string refused(std::string_view name, std::string_view why) {
  return fmt::format("command \"{}\" refused: {}", text::visible_controls(name), why);
}

// 32 bytes from the system's secure random source (which stops the process when it has none), as 64
// lowercase hexadecimal digits.
std::string launch_key() {
  std::array<unsigned char, 32> bytes{};
  platform::system_random().fill(std::as_writable_bytes(std::span(bytes)));
  std::string key = text::hex(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

bool same_key(std::string_view given, std::string_view key) {
  return given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

// Whether `message` came from the page's own document: it carries the launch's `key`, and `view` shows
// that document now.
bool from_page(const Result<json::Json>& message, std::string_view key, WebKitWebView* view) {
  return message && message->is_object() && message->contains(key_field) && (*message)[key_field].is_string() &&
         same_key((*message)[key_field].get_ref<const std::string&>(), key) &&
         is_page_document(webkit_web_view_get_uri(view));
}

// Injected at document start into the page's own document, in its top frame only. What a message goes
// out through is taken here, before any script of the page runs, and never looked up again: the message
// handlers' postMessage, bound. A frame of the page's origin reaches the page's globals and prototypes
// (through `top`), and whatever it changes there later sees no message go out. The key stays in this
// closure: the page gets, through a property that gives it once and then removes itself, a function that
// sends a command ({cmd, args}) with the key added; the page's bridge takes it before any of the page's
// own code runs and keeps it where no global reaches.
// The page's first view is always the ChatGPT tab, drawn with its Inspection: the same script asks for
// it at once, while the page's script is still on its way, and hands the answer over the same way (the
// page asks itself when there is none).
// It also reports the theme the page draws in (the "data-theme" of the document element), so the window's
// own parts can follow it, and tells the page how many window buttons stand at each end of its title row
// and the zoom it is drawn at (the style properties "--title-buttons-start", "--title-buttons-end" and
// "--page-zoom" of the document element), so its brand row leaves them room from its first paint.
constexpr const char* top_frame_script = R"js((() => {
  // The injection's allow-list takes the page's host and path whatever port or query go with them: only
  // the document the native side answers gets anything.
  const address = {address};
  if (location.href !== address && !location.href.startsWith(address + '#')) return;
  const key = {key};
  const properties = {properties};
  const handlers = window.webkit.messageHandlers;
  const invoke = handlers.invoke.postMessage.bind(handlers.invoke);
  const post = handlers.theme.postMessage.bind(handlers.theme);
  const once = (name, value) => Object.defineProperty(window, name, {
    configurable: true,
    enumerable: false,
    get() { delete window[name]; return value; },
  });
  const send = (message) => invoke({cmd: message.cmd, args: message.args, token: key});
  once('__velkarisSend', send);
  const first = send({cmd: 'inspect', args: {tool: 'codex'}});
  first.catch(() => undefined);  // its failure is the page's to show, once taken
  once('__velkarisFirstInspection', first);
  let reported = null;
  const report = () => {
    const root = document.documentElement;
    const theme = root ? root.dataset.theme : undefined;
    if ((theme === 'dark' || theme === 'light') && theme !== reported) {
      reported = theme;
      post({token: key, theme});
    }
  };
  // The document element comes with the document's first parsing: from then on only its attribute is
  // watched, not every change the page makes to its content.
  const watch = new MutationObserver(report);
  const follow = () => {
    for (const [name, value] of Object.entries(properties)) document.documentElement.style.setProperty(name, value);
    watch.observe(document.documentElement, {attributes: true, attributeFilter: ['data-theme']});
  };
  if (document.documentElement) {
    follow();
  } else {
    const wait = new MutationObserver(() => {
      if (!document.documentElement) return;
      wait.disconnect();
      follow();
      report();
    });
    wait.observe(document, {childList: true});
  }
})();)js";

// The answer while the application behind the window is not there (yet).
constexpr std::string_view not_ready = "操作未完成，请重试。";

bool permitted_shell_command(std::string_view name) {
  return std::ranges::find(settings::permitted_shell_commands, name) != settings::permitted_shell_commands.end();
}

// The reply object of one message, answered at most once and released with the last copy of the Reply.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result<json::Json>& result) {
    if (result) {
      std::string text = json::dump(*result);
      JSCValue* value = jsc_value_new_from_json(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      // The reply takes a C string: a NUL inside the text would end it there.
      std::string text = result.error();
      if (text.find('\0') != std::string::npos) text = text::visible_controls(text);
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
  }
};

// The overlay title bar: the window has no title bar row of its own (a hidden stand-in makes GTK draw the
// frame, shadow and resize edges itself), and its buttons float over the page's top corners where the
// desktop puts them (title_buttons.hpp); the page's brand row leaves those ends free. Transparent, with
// no title text.
constexpr const char* title_buttons_style =
    "headerbar.velkaris-title-buttons { background: none; border: none; box-shadow: none;"
    " min-height: 0; padding: 5px 6px; }"
    "headerbar.velkaris-title-buttons button.titlebutton { min-width: 16px; min-height: 16px; padding: 2px;"
    " margin: 0 1px; }"
    // The buttons and the window's edge take the theme the page draws in, which may differ from the
    // system's (the page's own colours: text, muted text, hover, border, background).
    "window.velkaris-dark headerbar.velkaris-title-buttons button.titlebutton,"
    " window.velkaris-light headerbar.velkaris-title-buttons button.titlebutton {"
    " background-image: none; background-color: transparent; border-color: transparent; box-shadow: none;"
    " text-shadow: none; -gtk-icon-shadow: none; }"
    "window.velkaris-dark headerbar.velkaris-title-buttons button.titlebutton { color: #eeeeec; }"
    "window.velkaris-dark headerbar.velkaris-title-buttons button.titlebutton:backdrop { color: #a3a3a0; }"
    "window.velkaris-dark headerbar.velkaris-title-buttons button.titlebutton:hover { background-color: #292929; }"
    "window.velkaris-light headerbar.velkaris-title-buttons button.titlebutton { color: #252624; }"
    "window.velkaris-light headerbar.velkaris-title-buttons button.titlebutton:backdrop { color: #696b65; }"
    "window.velkaris-light headerbar.velkaris-title-buttons button.titlebutton:hover { background-color: #efefec; }"
    "window.velkaris-dark { background-color: #151515; }"
    "window.velkaris-light { background-color: #f5f5f3; }"
    // The edge's colour serves both forms of the frame GTK draws; the shadow only the one where GTK draws
    // client shadows (class "csd"). Where the window manager takes no frame extents GTK draws its solid
    // frame instead (class "solid-csd"): a shadow there would make GTK keep room for it and paint that
    // room opaque, a wide band around the page.
    "window.velkaris-dark decoration { border-color: #343434; }"
    "window.velkaris-light decoration { border-color: #d9d9d5; }"
    "window.csd.velkaris-dark decoration { box-shadow: 0 3px 9px 1px rgba(0, 0, 0, 0.5), 0 0 0 1px #343434; }"
    "window.csd.velkaris-light decoration { box-shadow: 0 3px 9px 1px rgba(0, 0, 0, 0.23), 0 0 0 1px #d9d9d5; }";

// The window's own look, set once for the screen, by class.
void style_window() {
  static const bool styled = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, title_buttons_style, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    return true;
  }();
  (void)styled;
}

// The style properties of the page's document element that tell it how many window buttons stand at each
// end of its title row, and the zoom it is drawn at.
json::Json title_properties(const TitleButtons& buttons) {
  return json::Json{{"--title-buttons-start", std::to_string(buttons.layout().start.size())},
                    {"--title-buttons-end", std::to_string(buttons.layout().end.size())},
                    {"--page-zoom", fmt::format("{}", buttons.zoom())}};
}

std::string text_of(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

Window::Window(GtkApplication* application, Acceleration acceleration)
#ifdef VELKARIS_AUTOMATION
    : Window(application, false, acceleration) {
}

Window::Window(GtkApplication* application, bool automation, Acceleration acceleration)
    : automation_(automation),
#else
    :
#endif
      acceleration_(acceleration),
      bridge_key_(launch_key()),
      alive_(std::make_shared<Window*>(this)) {
#ifdef VELKARIS_AUTOMATION
  // The test harness may name the key, so that its own scripts in the top frame can send commands too;
  // frames below still never see it.
  if (const char* given = std::getenv("VELKARIS_IPC_BRIDGE_KEY"); automation_ && given != nullptr && *given) {
    bridge_key_ = given;
  }
  if (const char* record = std::getenv("VELKARIS_IPC_TITLE_BUTTONS_FILE"); automation_ && record != nullptr && *record) {
    title_record_ = record;
  }
#endif
  window_ = GTK_WINDOW(gtk_application_window_new(application));
  std::string title(settings::window_title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, settings::window_width, settings::window_height);
  keep_minimum_size();
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, TRUE);
  GtkWidget* no_title_row = gtk_event_box_new();  // never shown
  gtk_window_set_titlebar(window_, no_title_row);
}

void Window::make_view(const std::filesystem::path& data_dir) {
#ifdef VELKARIS_AUTOMATION
  const bool automation = automation_;
#else
  constexpr bool automation = false;
#endif
  // The web engine makes its folders with the default mode; they go below one made owner-only first.
  const bool kept = !data_dir.empty() && config::private_dir(data_dir) && config::private_dir(data_dir / "data") &&
                    config::private_dir(data_dir / "cache");
  WebKitWebsiteDataManager* data =
      !kept ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", (data_dir / "data").c_str(),
                                              "base-cache-directory", (data_dir / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  serve_page(context);
#ifdef VELKARIS_AUTOMATION
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
#endif
  // Nothing leaves the page as a download.
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_message), this);
  g_signal_connect(content, "script-message-received::theme", G_CALLBACK(on_theme), this);
  webkit_user_content_manager_register_script_message_handler(content, "theme");
  // The window buttons come first: the page's script tells the page where they stand.
  style_window();
  GtkWidget* overlay = gtk_overlay_new();
  title_buttons_ = std::make_unique<TitleButtons>(GTK_OVERLAY(overlay), [this] { follow_title_buttons(); });
  keep_minimum_size();
  add_page_script(content);

  WebKitSettings* web_settings = webkit_settings_new();
#ifdef NDEBUG
  constexpr gboolean developer = FALSE;
#else
  constexpr gboolean developer = TRUE;
#endif
  g_object_set(web_settings, "enable-developer-extras", developer, "javascript-can-open-windows-automatically",
               FALSE, "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout", developer || automation, nullptr);

  apply_acceleration(web_settings, acceleration_);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", web_settings, "is-controlled-by-automation", automation,
                                       nullptr));
  g_object_unref(web_settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  if (!developer) {
    // Without developer tools the default menu only offers navigation (back, reload), which the page
    // has no use for.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show_all(overlay);  // the window itself stays hidden until the page asks
  // The smallest size counts the window's frame once the page has its place in it.
  g_signal_connect_after(overlay, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                           static_cast<Window*>(self)->keep_minimum_size();
                         }),
                         this);
#ifdef VELKARIS_AUTOMATION
  if (!title_record_.empty()) {
    // The overlay places the window buttons as it is placed itself: they have their place by then. Its
    // first placing may come before the window is realized, when where the page stands in the window is
    // not known yet: the window's mapping records it.
    g_signal_connect_after(overlay, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                             static_cast<Window*>(self)->record_title_buttons();
                           }),
                           this);
    g_signal_connect_after(overlay, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             static_cast<Window*>(self)->record_title_buttons();
                           }),
                           this);
  }
  // A driver ending its session closes the view's browsing context: the window closes with it, and with
  // the last window the application ends.
  if (automation) {
    g_signal_connect(view_, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }),
                     window_);
  }
#endif
}

Window::~Window() {
  alive_.reset();
  title_buttons_.reset();  // stops following the desktop's settings
  if (page_script_ != nullptr) webkit_user_script_unref(page_script_);
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Window::add_page_script(WebKitUserContentManager* content) {
  if (page_script_ != nullptr) {
    webkit_user_content_manager_remove_script(content, page_script_);
    webkit_user_script_unref(page_script_);
  }
  std::string source = top_frame_script;
  source.replace(source.find("{address}"), 9, json::dump(json::Json(std::string(page_address))));
  source.replace(source.find("{key}"), 5, json::dump(json::Json(bridge_key_)));
  source.replace(source.find("{properties}"), 12, json::dump(title_properties(*title_buttons_)));
  // Only into the page's own document (the script itself checks the rest of its address): another host
  // of the page's scheme is another origin, and another path of its own host is not the page.
  const std::string page_pattern(page_address);
  const char* const allow[] = {page_pattern.c_str(), nullptr};
  page_script_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, page_script_);
}

void Window::keep_minimum_size() {
  // What the window's frame (its border, or the room of its shadow) takes of the size the smallest size
  // bounds, once the page has its place in the window.
  Size frame;
  if (view_ != nullptr && gtk_widget_get_allocated_width(GTK_WIDGET(view_)) > 1) {
    frame = {std::max(0, gtk_widget_get_allocated_width(GTK_WIDGET(window_)) - gtk_widget_get_allocated_width(GTK_WIDGET(view_))),
             std::max(0, gtk_widget_get_allocated_height(GTK_WIDGET(window_)) - gtk_widget_get_allocated_height(GTK_WIDGET(view_)))};
  }
  const Size least{settings::window_min_width, settings::window_min_height};
  const Size minimum = title_buttons_
                           ? minimum_size(least, title_buttons_->zoom(), title_buttons_->layout(), frame)
                           : minimum_size(least, page_zoom(gtk_widget_get_screen(GTK_WIDGET(window_))), {}, frame);
  if (minimum == minimum_) return;
  minimum_ = minimum;
  GdkGeometry hints{};
  hints.min_width = minimum.width;
  hints.min_height = minimum.height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void Window::follow_title_buttons() {
  if (view_ == nullptr) return;
  keep_minimum_size();
  // The next document of the page starts with the new layout, and the page shown now takes it at once.
  add_page_script(webkit_web_view_get_user_content_manager(view_));
#ifdef VELKARIS_AUTOMATION
  if (!title_record_.empty()) record_title_buttons();  // a new zoom moves no widget: the record follows it here
#endif
  if (!is_page_document(webkit_web_view_get_uri(view_))) return;
  const std::string script = fmt::format(
      "(() => {{ const root = document.documentElement; if (!root) return;"
      " for (const [name, value] of Object.entries({})) root.style.setProperty(name, value); }})();",
      json::dump(title_properties(*title_buttons_)));
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

#ifdef VELKARIS_AUTOMATION
void Window::record_title_buttons() {
  if (!title_buttons_ || view_ == nullptr) return;  // the window is going
  struct Found {
    std::string name;
    double x, y, width, height;
  };
  // In the page's own pixels, as the page measures its parts.
  const double zoom = title_buttons_->zoom();
  const auto page_pixels = [zoom](int pixels) { return std::round(pixels / zoom * 100) / 100; };
  std::vector<Found> found;
  for (GtkWidget* bar : {title_buttons_->start(), title_buttons_->end()}) {
    for (GtkWidget* button : shown_buttons(bar)) {
      if (!gtk_widget_is_visible(button)) continue;
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(button, GTK_WIDGET(view_), 0, 0, &x, &y);
      found.push_back({button_name(button), page_pixels(x), page_pixels(y),
                       page_pixels(gtk_widget_get_allocated_width(button)),
                       page_pixels(gtk_widget_get_allocated_height(button))});
    }
  }
  std::ranges::sort(found, {}, &Found::x);
  json::Json buttons = json::Json::array();
  for (const Found& button : found) {
    buttons.push_back(json::Json{{"name", button.name}, {"x", button.x}, {"y", button.y},
                                 {"width", button.width}, {"height", button.height}});
  }
  // Where the page starts in the window as the display shows it (inside the frame the window draws), once
  // the window is realized.
  int page_x = 0, page_y = 0;
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), 0, 0, &page_x, &page_y)) return;
  const std::string text = json::dump(json::Json{{"width", page_pixels(gtk_widget_get_allocated_width(GTK_WIDGET(view_)))},
                                                 {"zoom", zoom},
                                                 {"page", {{"x", page_x}, {"y", page_y}}},
                                                 {"buttons", buttons}});
  if (text == title_recorded_) return;
  if (config::atomic_write(title_record_, text + "\n", 0600)) title_recorded_ = text;
}

void Window::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  // The driver's session names the browser it wants: this product, in this version.
  WebKitApplicationInfo* info = webkit_application_info_new();
  std::string name(settings::product_name);
  webkit_application_info_set_name(info, name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(settings::version).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Every view the session asks for is the one window's view.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer window) -> WebKitWebView* {
                     return static_cast<Window*>(window)->view_;
                   }),
                   self);
}
#endif

void Window::use_commands(const app::CommandTable& table) { commands_ = &table; }

std::function<void(std::string_view, const json::Json&)> Window::events() const {
  return [alive = std::weak_ptr<Window*>(alive_)](std::string_view name, const json::Json& payload) {
    if (auto window = alive.lock()) (*window)->emit(name, payload);
  };
}

void Window::load_page(const std::filesystem::path& data_dir) {
  if (view_ != nullptr) return;
  make_view(data_dir);
  // The web engine's processes start with the load. The engine finishes starting them, and sends them the
  // load, from the main loop: the window is staged just after that, not before.
  webkit_web_view_load_uri(view_, std::string(page_address).c_str());
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        if (auto window = static_cast<std::weak_ptr<Window*>*>(data)->lock()) {
          (*window)->presenter_.stage((*window)->window_, GTK_WIDGET((*window)->view_));
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Window*>(alive_), [](gpointer data) { delete static_cast<std::weak_ptr<Window*>*>(data); });
}

void Window::show() { presenter_.request(); }

std::function<void(std::function<void()>)> Window::when_shown() const {
  return [alive = std::weak_ptr<Window*>(alive_)](std::function<void()> then) {
    if (auto window = alive.lock()) (*window)->presenter_.once_presented(std::move(then));
  };
}

void Window::emit(std::string_view name, const json::Json& payload) {
  if (view_ == nullptr) return;  // no page yet: it asks for what it missed when it starts
  std::string script = fmt::format("window.dispatchEvent(new CustomEvent({}, {{detail: {}}}));",
                                   json::dump(json::Json(std::string(name))), json::dump(payload));
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean Window::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The page navigates only within its own scheme: links, dropped files and scripted navigations
      // to anything else are refused.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_page_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

gboolean Window::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Window*>(self)->last_press_ =
        Press{static_cast<gint>(event->button), static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
              event->time};
  }
  return FALSE;  // the page still gets the press
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto* window = static_cast<Window*>(self);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  app::Reply answer = [pending](Result<json::Json> result) { pending->answer(result); };

  auto message = json::parse(text_of(value));
  // Only the embedded page's own document, in the view's top frame, may run commands: only it holds the
  // launch's key, and nothing is answered while the view shows any other document (a message tells
  // neither its frame nor its document, so both are needed). Anything else is refused before its command
  // is looked at.
  if (!from_page(message, window->bridge_key_, window->view_)) {
    const bool named = message && message->is_object() && message->contains("cmd") && (*message)["cmd"].is_string();
    const std::string_view why = "only the application's own page may send commands";
    answer(fail(named ? refused((*message)["cmd"].get_ref<const std::string&>(), why)
                      : fmt::format("message refused: {}", why)));
    return TRUE;
  }
  if (!message->contains("cmd") || !(*message)["cmd"].is_string() ||
      (message->contains("args") && !(*message)["args"].is_object())) {
    answer(fail(std::string("invalid command message")));
    return TRUE;
  }
  std::string name = (*message)["cmd"].get<std::string>();
  json::Json args = message->contains("args") ? (*message)["args"] : json::Json::object();
  window->handle(name, args, std::move(answer));
  return TRUE;
}

void Window::handle(std::string_view name, const json::Json& args, app::Reply reply) {
  // The page may send the system's commands and, of the shell's, only the permitted ones; whatever it may
  // send goes to the table, which answers a name it does not hold itself.
  if (name.starts_with("plugin:") && !permitted_shell_command(name)) return reply(fail(refused(name, "not allowed")));
  if (commands_ == nullptr) return reply(fail(std::string(not_ready)));
  commands_->invoke(name, args, std::move(reply));
}

void Window::add_commands(app::CommandTable& table) {
  using json::Json;
  // Each answers at once on the main thread, and only while the window lives.
  auto add = [&](std::string_view name, std::function<Result<Json>(Window&, const Json&)> body) {
    auto handler = [alive = std::weak_ptr<Window*>(alive_), body = std::move(body)](const Json& args,
                                                                                    app::Reply reply) {
      auto window = alive.lock();
      if (!window) return reply(fail(std::string(not_ready)));
      reply(body(**window, args));
    };
    table.add(name, std::move(handler));
  };
  add("plugin:app|version", [](Window&, const Json&) -> Result<Json> { return Json(std::string(settings::version)); });
  add("plugin:window|show", [](Window& window, const Json&) -> Result<Json> {
    // The page asks once its first view is laid out, with its paint on the way: the window comes onto the
    // screen with that paint, and the answer goes at once.
    window.show();
    return Json(nullptr);
  });
  add("plugin:window|start_dragging", [](Window& window, const Json&) -> Result<Json> {
    if (!window.last_press_) return fail(std::string("no pointer press to move the window from"));
    const Press& press = *window.last_press_;
    gtk_window_begin_move_drag(window.window_, press.button, press.x_root, press.y_root, press.time);
    return Json(nullptr);
  });
  add("plugin:event|listen", [](Window& window, const Json&) -> Result<Json> { return Json(window.next_listener_++); });
  add("plugin:event|unlisten", [](Window&, const Json&) -> Result<Json> { return Json(nullptr); });
  for (std::string_view name : {"plugin:event|emit", "plugin:event|emit_to"}) {
    add(name, [name](Window& window, const Json& args) -> Result<Json> {
      // The page has one window, so an event for any target goes back into this page.
      if (!args.contains("event") || !args["event"].is_string()) {
        return fail(fmt::format("missing required key `event` for command `{}`", name));
      }
      window.emit(args["event"].get<std::string>(), args.value("payload", Json(nullptr)));
      return Json(nullptr);
    });
  }
}

void Window::on_theme(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<Window*>(self);
  auto message = json::parse(text_of(webkit_javascript_result_get_js_value(result)));
  if (!from_page(message, window->bridge_key_, window->view_)) return;  // not the page's own document
  if (!message->contains("theme") || !(*message)["theme"].is_string()) return;
  const std::string& theme = (*message)["theme"].get_ref<const std::string&>();
  if (theme != "dark" && theme != "light") return;
  window->set_theme(theme == "dark");
}

void Window::set_theme(bool dark) {
  // The frame's shadow (where GTK draws client shadows) belongs to the theme: a mapped window whose shadow
  // changes would keep its outer size and give the page less room, so the page's size is put back once
  // the new look is in. GTK's solid frame keeps its width in both themes.
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
  gtk_style_context_remove_class(style, dark ? "velkaris-light" : "velkaris-dark");
  gtk_style_context_add_class(style, dark ? "velkaris-dark" : "velkaris-light");
  if (width > 0 && height > 0) gtk_window_resize(window_, width, height);
}

}  // namespace velkaris::shell
