// The window's web view with the embedded page, in a virtual display: what it serves, which commands it
// lets through, the events into the page (the updater's progress among them), and the navigations it
// refuses.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "settings/settings.hpp"
#include "shell/backend.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_loop.hpp"
#include "shell/page.hpp"
#include "shell/presenter.hpp"
#include "shell/rendering.hpp"
#include "shell/script_engine.hpp"
#include "shell/title_buttons.hpp"
#include "shell/window.hpp"
#include "support/authority.hpp"
#include "support/minisign.hpp"
#include "support/support.hpp"
#include "support/update_peer.hpp"

namespace velkaris::shell {
namespace {

using json::Json;

// How long the page's own waits (`until` below) look before they give up: long enough for a loaded machine.
constexpr int page_wait_seconds = 60;

// A function for the page's scripts: `await until(check)` calls `check` every 10 ms until it answers
// something true, and answers that, or its last answer once `page_wait_seconds` have passed.
const std::string until = fmt::format(
    "const until = async (check) => {{ const end = performance.now() + {};"
    " for (;;) {{ const value = check(); if (value || performance.now() > end) return value;"
    " await new Promise(r => setTimeout(r, 10)); }} }};",
    page_wait_seconds * 1000);

// Runs the main loop until `done` holds; false when it never does within the safety limit, which leaves
// the page's own waits time to end first.
bool run_until(const std::function<bool()>& done) {
  bool expired = false;
  guint timer = g_timeout_add_seconds(
      page_wait_seconds + 30, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
      &expired);
  // Wakes the loop now and then, so a condition set by another thread is seen.
  guint beat = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(beat);
  if (!expired) g_source_remove(timer);
  return !expired;
}

GtkMessageDialog* shown_message_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_MESSAGE_DIALOG(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The window buttons of a title bar, left to right.
std::vector<GtkWidget*> title_buttons_of(GtkWidget* bar) {
  std::vector<GtkWidget*> found = shell::shown_buttons(bar);
  std::ranges::sort(found, {}, [](GtkWidget* button) {
    GtkAllocation at{};
    gtk_widget_get_allocation(button, &at);
    return at.x;
  });
  return found;
}

// Their names: "close", "minimize" or "maximize".
std::vector<std::string> names_of(GtkWidget* bar) {
  std::vector<std::string> names;
  for (GtkWidget* button : title_buttons_of(bar)) {
    if (std::string name = shell::button_name(button); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

struct Call {
  std::string name;
  Json args;
};

class ShellWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    application_ = gtk_application_new("app.velkaris.desktop.test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, nullptr));
  }

  void SetUp() override {
    velkaris::testing::write_file(executable_, "#!/bin/sh\n", 0755);
    updater::Setup updates;
    updates.settings.endpoint = peer_.url("/updates/{{target}}/{{arch}}/{{current_version}}");
    updates.settings.public_key = signer_.public_key();
    updates.settings.current_version = std::string(settings::version);
    updates.settings.test_ca_file = authority_.file;
    updates.executable = executable_;
    updates.restart = [] { return Status(fail(std::string("no"))); };
    window_ = std::make_unique<Window>(application_);
    updates_ = std::make_shared<updater::Commands>(std::move(updates), updater_host(*window_));
    // The system's commands in the table, each a fake that notes its call.
    for (const app::Command& command : app::command_table()) {
      commands_.add(command.name, [this, name = std::string(command.name)](const Json& args, app::Reply reply) {
        calls_.push_back({name, args});
        if (name == "inspect") return reply(Json{{"file", "/h/.codex/config.toml"}, {"platform", "linux"}});
        if (name == "incoming_tool") return reply(incoming_);
        reply(fail(std::string("command not found: ") + name));
      });
    }
    add_commands(commands_, *window_, updates_);
    window_->load_page(data_ / "webview");
    // Every file the view asks for (the load has only just been handed to the web process).
    g_signal_connect(window_->web_view(), "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer self) {
                       static_cast<ShellWindow*>(self)->requested_.push_back(webkit_web_resource_get_uri(resource));
                     }),
                     this);
    ASSERT_FALSE(window_->presented());
    // Staged once the load has gone out, long before the page can ask to be shown.
    GtkWidget* gtk_window = GTK_WIDGET(window_->gtk_window());
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(gtk_window) || window_->presented(); }));
    staged_visible_ = gtk_widget_get_visible(gtk_window) && !window_->presented();
    gtk_window_get_position(window_->gtk_window(), &staged_at_.first, &staged_at_.second);
    ASSERT_TRUE(run_until([&] { return window_->presented(); }));
    // The page asks to be shown once its first view is laid out, which can be before its document has
    // finished loading: a test's own load would otherwise cut that one short.
    ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(window_->web_view()); }));
    // The page's view runs its start once drawn, which can be after all of that: it asks which tool a
    // pending link names and, in the same go, applies its stored theme anew. A test's own change to the page
    // (its theme, say) comes after that, or the page's start could undo it.
    ASSERT_TRUE(run_until([&] { return called("incoming_tool"); }));
  }

  bool called(std::string_view name) const {
    for (const Call& call : calls_) {
      if (call.name == name) return true;
    }
    return false;
  }

  // Runs `body` as an async function in the page: its value as JSON text, or "error: " and the message.
  std::string page_run(const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        window_->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value != nullptr) {
            char* text = jsc_value_to_json(value, 0);
            out->text = text != nullptr ? text : "undefined";
            g_free(text);
            g_object_unref(value);
          } else {
            out->text = std::string("error: ") + error->message;
            g_error_free(error);
          }
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(run_until([&] { return outcome.done; }));
    return outcome.text;
  }

  // The text of the first element matching `selector`, once the page has drawn it.
  std::string text_at(const std::string& selector) {
    return page_run(until + "await until(() => document.querySelector('" + selector + "'));"
                    "return document.querySelector('" + selector + "').textContent");
  }

  // Posts `cmd` as the window's script does for the page, with the launch's key (which only that script
  // holds, so a script of the test names it).
  std::string post(const std::string& cmd) {
    return page_run("try { return await window.webkit.messageHandlers.invoke.postMessage({cmd: " +
                    json::dump(Json(cmd)) + ", args: {}, token: '" + window_->bridge_key() +
                    "'}); } catch (e) { return 'rejected: ' + (e.message ?? e); }");
  }

  // A JavaScript expression of `post` above, for scripts that post several.
  std::string poster() const {
    return "(cmd, args) => window.webkit.messageHandlers.invoke.postMessage({cmd, args, token: '" +
           window_->bridge_key() + "'})";
  }

  // A fresh folder for the web view's data, removed with the test.
  struct Folder {
    std::filesystem::path path;
    Folder() {
      char* made = g_dir_make_tmp("velkaris-shell-XXXXXX", nullptr);
      path = made != nullptr ? made : "";
      g_free(made);
    }
    ~Folder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path operator/(const char* name) const { return path / name; }
  };

  static inline GtkApplication* application_ = nullptr;
  velkaris::testing::TempDir dir_;
  const std::filesystem::path executable_ = dir_ / "app" / "velkaris";
  velkaris::testing::TestAuthority authority_{dir_.path()};
  velkaris::testing::UpdatePeer peer_{authority_};
  velkaris::testing::Signer signer_{dir_.path(), "release"};
  Folder data_;
  app::CommandTable commands_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<updater::Commands> updates_;
  std::vector<Call> calls_;
  std::vector<std::string> requested_;
  Json incoming_ = "codex";  // the tool of the pending link
  // The window just after load_page, before the page asked to be shown.
  bool staged_visible_ = false;
  std::pair<int, int> staged_at_;
};

TEST_F(ShellWindow, ServesThePageWithItsPolicyAndShowsTheWindowOnceInspectAnsweredAndPainted) {
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.front().name, "inspect");
  EXPECT_TRUE(json::equal(calls_.front().args, Json{{"tool", "codex"}}));
  // The file row sits in the form's further settings, which open once the start-up has ended.
  EXPECT_EQ(page_run(until + "const more = await until(() => [...document.querySelectorAll('button')]"
                     "  .find(b => b.textContent === '更多设置' && !b.disabled));"
                     "if (!more) return false; more.click(); return true"),
            "true");
  text_at("input[aria-label=\"配置文件\"]");
  EXPECT_EQ(page_run("return document.querySelector('input[aria-label=\"配置文件\"]').value"),
            "\"/h/.codex/config.toml\"");
  // Mapped far off the screen while the page starts, so the web view renders before anyone sees it.
  EXPECT_TRUE(staged_visible_);
  EXPECT_LT(staged_at_.first, -10000);
  EXPECT_LT(staged_at_.second, -10000);
  // Shown once asked and painted: the first view is there, and the window sits in the middle of the screen.
  EXPECT_EQ(page_run("return document.querySelector('[role=tablist]') !== null"), "true");
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window_->gtk_window(), &x, &y);
  gtk_window_get_size(window_->gtk_window(), &width, &height);
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  EXPECT_EQ(x, area.x + (area.width - width) / 2);
  EXPECT_EQ(y, area.y + (area.height - height) / 2);
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window_->gtk_window()));
  // Asked again (the view's start-up ends), it stays where it is and answers at once.
  EXPECT_EQ(post("plugin:window|show"), "null");
  int again_x = 0, again_y = 0;
  gtk_window_get_position(window_->gtk_window(), &again_x, &again_y);
  EXPECT_EQ(std::pair(again_x, again_y), std::pair(x, y));
  // The document's answer names its style sheet and script to fetch at once (preload_links); each of the
  // three files is asked for once, so the document uses what was fetched ahead of it.
  std::vector<std::string> files = requested_;
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{"velkaris-page://localhost/assets/index-CF059L4y.css",
                                             "velkaris-page://localhost/assets/index-kV1BRwbl.js",
                                             "velkaris-page://localhost/index.html"}));
  // The policy arrives as a header: an inline script does not run.
  EXPECT_EQ(page_run("const s = document.createElement('script'); s.textContent = 'window.inlined = 1';"
                     "document.body.append(s); return window.inlined ?? null"),
            "null");
}

TEST(RenderingPolicy, DrawsWithoutAccelerationWhereOpenGlWouldRunOnTheCpu) {
  const RenderingFacts gpu{.render_node = true, .direct_rendering = true};
  auto with = [&](auto change) {
    RenderingFacts facts = gpu;
    change(facts);
    return facts;
  };
  struct Case {
    const char* what;
    RenderingFacts facts;
    Acceleration expected;
  };
  const std::vector<Case> cases = {
      {"a GPU the display renders on", gpu, Acceleration::engine_default},
      {"no render node", with([](RenderingFacts& f) { f.render_node = false; }), Acceleration::never},
      {"a display without direct rendering (Xvfb)", with([](RenderingFacts& f) { f.direct_rendering = false; }),
       Acceleration::never},
      {"Mesa told to render in software", with([](RenderingFacts& f) { f.always_software = "true"; }),
       Acceleration::never},
      {"Mesa's software setting off", with([](RenderingFacts& f) { f.always_software = "0"; }),
       Acceleration::engine_default},
      {"llvmpipe chosen", with([](RenderingFacts& f) { f.gallium_driver = "llvmpipe"; }), Acceleration::never},
      {"softpipe chosen", with([](RenderingFacts& f) { f.gallium_driver = "SoftPipe"; }), Acceleration::never},
      {"a hardware gallium driver", with([](RenderingFacts& f) { f.gallium_driver = "radeonsi"; }),
       Acceleration::engine_default},
      {"forced never on a GPU", with([](RenderingFacts& f) { f.forced = "never"; }), Acceleration::never},
      {"forced default without a GPU",
       RenderingFacts{.forced = "default", .always_software = "1", .render_node = false}, Acceleration::engine_default},
      {"an unknown forced value leaves it to the machine",
       RenderingFacts{.forced = "sometimes", .render_node = false}, Acceleration::never},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_acceleration(c.facts), c.expected) << c.what;
}

TEST(RenderingPolicy, AVirtualDisplayCountsAsSoftware) {
  RenderingFacts facts = rendering_facts();
  EXPECT_FALSE(facts.direct_rendering);
  if (std::getenv("VELKARIS_HARDWARE_ACCELERATION") == nullptr) {
    EXPECT_EQ(choose_acceleration(facts), Acceleration::never);
  }
}

// The process's drawing settings as they were, put back when the test ends.
struct SavedDrawingSettings {
  std::vector<std::pair<const char*, std::optional<std::string>>> values;
  SavedDrawingSettings() {
    for (const auto& setting : process_drawing_settings) {
      const char* value = std::getenv(setting.first);
      values.emplace_back(setting.first, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(setting.first);
    }
  }
  ~SavedDrawingSettings() {
    for (const auto& [name, value] : values) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }
};

TEST(RenderingPolicy, DrawingWithoutAccelerationKeepsGlOutOfTheProcessStart) {
  SavedDrawingSettings saved;
  auto value = [](const char* name) { return std::string(std::getenv(name) != nullptr ? std::getenv(name) : "-"); };
  // With the engine's default nothing is set: the window may draw with the GPU.
  prepare_process_drawing(Acceleration::engine_default);
  EXPECT_EQ(value("GDK_GL"), "-");
  EXPECT_EQ(value("WEBKIT_DISABLE_DMABUF_RENDERER"), "-");
  // A value of the user's own stays.
  setenv("GDK_GL", "gles", 1);
  prepare_process_drawing(Acceleration::never);
  EXPECT_EQ(value("GDK_GL"), "gles");
  EXPECT_EQ(value("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

TEST(ScriptTiers, TheWebEngineGetsTheSettingAndTheProgramsTheApplicationOpensDoNot) {
  SavedDrawingSettings saved;
  prepare_process_drawing(Acceleration::never);
  const char* before = std::getenv(script_tiers_variable);
  const std::string kept = before != nullptr ? before : "";
  unsetenv(script_tiers_variable);
  limit_script_tiers();
  ASSERT_NE(std::getenv(script_tiers_variable), nullptr);
  EXPECT_STREQ(std::getenv(script_tiers_variable), script_tiers_value);
  // A value of the user's own stays.
  setenv(script_tiers_variable, "1", 1);
  limit_script_tiers();
  EXPECT_STREQ(std::getenv(script_tiers_variable), "1");

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GAppLaunchContext* context = launch_context();
  char** environment = g_app_launch_context_get_environment(context);
  // Neither the script setting nor the drawing settings go to the programs the application opens.
  std::vector<std::string> prefixes{std::string(script_tiers_variable) + "="};
  for (const auto& setting : process_drawing_settings) prefixes.push_back(std::string(setting.first) + "=");
  bool home = false;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    for (const std::string& prefix : prefixes) EXPECT_FALSE(std::string_view(*entry).starts_with(prefix)) << *entry;
    home = home || std::string_view(*entry).starts_with("HOME=");
  }
  EXPECT_TRUE(home) << "the rest of the environment goes with it";
  g_strfreev(environment);
  g_object_unref(context);
  if (before != nullptr) setenv(script_tiers_variable, kept.c_str(), 1);
  else unsetenv(script_tiers_variable);
}

TEST_F(ShellWindow, LetsThroughTheSystemsCommandsAndOnlyTheTwelveShellCommands) {
  struct Case {
    std::string cmd;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"plugin:app|version", "\"" + std::string(settings::version) + "\""},
      {"plugin:event|listen", "1"},
      {"plugin:event|unlisten", "null"},
      {"plugin:updater|check", "\"rejected: The update service answered with HTTP status 404.\""},
      {"plugin:updater|install", "\"rejected: missing required key `rid` for command `plugin:updater|install`\""},
      {"plugin:resources|close", "\"rejected: missing required key `rid` for command `plugin:resources|close`\""},
      {"plugin:process|restart", "\"rejected: no\""},
      {"plugin:shell|open", "\"rejected: command \\\"plugin:shell|open\\\" refused: not allowed\""},
      {"plugin:window|close", "\"rejected: command \\\"plugin:window|close\\\" refused: not allowed\""},
      // The whole name, its NUL shown: never cut to the permitted command before it.
      {std::string("plugin:window|show\0plugin:shell|open", 36),
       "\"rejected: command \\\"plugin:window|show\\\\u0000plugin:shell|open\\\" refused: not allowed\""},
      {"open_wallet", "\"rejected: command not found: open_wallet\""},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.cmd), c.answer) << c.cmd;
  EXPECT_TRUE(called("open_wallet"));
  EXPECT_FALSE(called("plugin:shell|open"));
  EXPECT_EQ(page_run("try { return await window.webkit.messageHandlers.invoke.postMessage({args: {}, token: '" +
                     window_->bridge_key() + "'}); } catch (e) { return 'rejected: ' + (e.message ?? e); }"),
            "\"rejected: invalid command message\"");
}

TEST_F(ShellWindow, PutsTheTwelveShellCommandsInTheOneTableBesideTheSystems) {
  for (std::string_view name : settings::permitted_shell_commands) EXPECT_TRUE(commands_.contains(name)) << name;
  for (const app::Command& command : app::command_table()) EXPECT_TRUE(commands_.contains(command.name));
  EXPECT_FALSE(commands_.contains("plugin:window|close"));
}

TEST_F(ShellWindow, AnswersOnlyMessagesThatCarryTheLaunchsKey) {
  const std::string& key = window_->bridge_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(Window(application_).bridge_key(), key) << "new for every launch";

  calls_.clear();
  struct Case {
    std::string message;  // a JavaScript expression
    std::string answer;
  };
  const std::string refused = "only the application's own page may send commands";
  // The key with its last digit changed, whatever that digit is.
  const std::string other_key = key.substr(0, 63) + (key.back() == '0' ? "1" : "0");
  const std::vector<Case> cases = {
      {"{cmd: 'inspect', args: {tool: 'codex'}}", "command \\\"inspect\\\" refused: " + refused},
      {"{cmd: 'inspect', args: {tool: 'codex'}, token: ''}", "command \\\"inspect\\\" refused: " + refused},
      {"{cmd: 'inspect', args: {tool: 'codex'}, token: '" + other_key + "'}",
       "command \\\"inspect\\\" refused: " + refused},
      {"{cmd: 'inspect', args: {tool: 'codex'}, token: '" + key + "x'}", "command \\\"inspect\\\" refused: " + refused},
      {"{cmd: 'plugin:window|show', args: {}, token: 7}", "command \\\"plugin:window|show\\\" refused: " + refused},
      {"'inspect'", "message refused: " + refused},
      {"{cmd: 5, token: null}", "message refused: " + refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_run("try { return await window.webkit.messageHandlers.invoke.postMessage(" + c.message +
                       "); } catch (e) { return 'rejected: ' + (e.message ?? e); }"),
              "\"rejected: " + c.answer + "\"")
        << c.message;
  }
  EXPECT_FALSE(called("inspect"));

  // The page took what the window's script handed over as it started, and the key was never among it: no
  // global of its frame holds the key, as text or in a function's source.
  EXPECT_EQ(page_run("return [typeof window.__velkarisBridgeKey, '__velkarisSend' in window,"
                     " '__velkarisFirstInspection' in window,"
                     " document.documentElement.outerHTML.includes('" + key + "')]"),
            "[\"undefined\",false,false,false]");
  EXPECT_EQ(page_run("const key = '" + key + "';"
                     "return Object.getOwnPropertyNames(window).filter(name => {"
                     "  const d = Object.getOwnPropertyDescriptor(window, name);"
                     "  const v = d && 'value' in d ? d.value : undefined;"
                     "  return typeof v === 'string' ? v.includes(key)"
                     "      : typeof v === 'function' && Function.prototype.toString.call(v).includes(key); })"),
            "[]");

  // A frame inside the page, of the page's own origin, gets no key and no answer, even when the page
  // reaches into it.
  const std::string framed = page_run("const limit = " + std::to_string(page_wait_seconds * 1000) + ";" + R"(
    const late = (what) => new Promise(r => setTimeout(() => r('no ' + what), limit));
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>framed</p>';
    document.body.append(frame);
    const inner = frame.contentWindow;
    const load = inner !== window && inner.webkit.messageHandlers.invoke !== window.webkit.messageHandlers.invoke
        ? 'a window of its own' : 'the page';
    let answer;
    try {
      answer = await Promise.race([
          inner.webkit.messageHandlers.invoke.postMessage({cmd: 'inspect', args: {tool: 'codex'}}), late('answer')]);
    } catch (e) { answer = 'rejected: ' + (e.message ?? e); }
    frame.remove();
    return [load, typeof inner.__velkarisBridgeKey, answer];)");
  EXPECT_EQ(framed, "[\"a window of its own\",\"undefined\",\"rejected: command \\\"inspect\\\" refused: " + refused + "\"]");
  EXPECT_FALSE(called("inspect"));

  // The page's own top frame still works.
  EXPECT_EQ(post("plugin:event|unlisten"), "null");
  EXPECT_NE(post("inspect").find("\"file\":\"/h/.codex/config.toml\""), std::string::npos);
  EXPECT_TRUE(called("inspect"));
}

TEST_F(ShellWindow, AnswersNothingWhileTheViewShowsAnotherDocumentOfThePagesScheme) {
  WebKitWebView* view = window_->web_view();
  // Notes, at each document's start, what the window's script handed over there.
  WebKitUserScript* observer = webkit_user_script_new(
      "window.__handedOver = ['__velkarisSend', '__velkarisFirstInspection'].filter(name => name in window);",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), observer);
  webkit_user_script_unref(observer);
  // A load counts as finished once its own document was committed: a load still under way when the next
  // one starts (the page's own, on a busy machine) ends too, under the new address, without a document.
  struct Load {
    std::string address;
    bool committed = false;
    bool finished = false;
  } load;
  const gulong watch = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        auto* l = static_cast<Load*>(data);
        const char* uri = webkit_web_view_get_uri(v);
        if (uri == nullptr || l->address != uri) return;
        if (event == WEBKIT_LOAD_COMMITTED) l->committed = true;
        if (event == WEBKIT_LOAD_FINISHED && l->committed) l->finished = true;
      }),
      &load);
  auto open = [&](const std::string& address) {
    load = Load{address};
    webkit_web_view_load_uri(view, address.c_str());
    return run_until([&] { return load.finished; });
  };
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_->gtk_window()));
  const std::string refused =
      "\"rejected: command \\\"inspect\\\" refused: only the application's own page may send commands\"";

  for (const std::string address : {"velkaris-page://elsewhere.example/index.html",
                                    "velkaris-page://localhost:8080/index.html",
                                    "velkaris-page://localhost/index.html?probe",
                                    "velkaris-page://localhost/assets/index-CF059L4y.css"}) {
    calls_.clear();
    ASSERT_TRUE(open(address)) << address;
    EXPECT_EQ(page_run("return window.__handedOver"), "[]") << address;
    // Even with the launch's key, from this document: no answer, and no theme taken.
    const bool dark = gtk_style_context_has_class(style, "velkaris-dark");
    page_run(std::string("window.webkit.messageHandlers.theme.postMessage({token: '") + window_->bridge_key() +
             "', theme: '" + (dark ? "light" : "dark") + "'}); return null");
    EXPECT_EQ(post("inspect"), refused) << address;  // answered after the theme message before it
    EXPECT_EQ(gtk_style_context_has_class(style, "velkaris-dark"), dark) << address;
    EXPECT_TRUE(calls_.empty()) << address << ": " << calls_.front().name;
  }

  // Back on the page's own document: handed over at its start, asked for its first Inspection, answered,
  // also once its fragment changes (the same document).
  calls_.clear();
  ASSERT_TRUE(open(std::string(page_address)));
  EXPECT_EQ(page_run("return window.__handedOver"), "[\"__velkarisSend\",\"__velkarisFirstInspection\"]");
  EXPECT_TRUE(called("inspect"));
  EXPECT_EQ(page_run("location.hash = 'settings'; return location.href"),
            "\"" + std::string(page_address) + "#settings\"");
  EXPECT_EQ(post("plugin:event|unlisten"), "null");
  g_signal_handler_disconnect(view, watch);
}

TEST_F(ShellWindow, TheTitleButtonsAndTheWindowsEdgeFollowThePagesTheme) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_->gtk_window()));
  auto shows = [&](const char* theme) {
    page_run(std::string("document.documentElement.dataset.theme = '") + theme + "'; return null");
    return run_until([&] {
      const bool dark = gtk_style_context_has_class(style, "velkaris-dark");
      const bool light = gtk_style_context_has_class(style, "velkaris-light");
      return std::string_view(theme) == "dark" ? dark && !light : light && !dark;
    });
  };
  // The close button's symbol takes the page's text colour, whatever the system's theme.
  auto button_colour = [&] {
    std::vector<GtkWidget*> found;
    for (GtkWidget* bar : {window_->title_buttons()->start(), window_->title_buttons()->end()}) {
      for (GtkWidget* button : title_buttons_of(bar)) found.push_back(button);
    }
    EXPECT_FALSE(found.empty());
    GdkRGBA colour{};
    if (!found.empty()) {
      GtkStyleContext* context = gtk_widget_get_style_context(found.front());
      gtk_style_context_get_color(context, gtk_style_context_get_state(context), &colour);
    }
    return fmt::format("#{:02x}{:02x}{:02x}", static_cast<int>(colour.red * 255 + 0.5),
                       static_cast<int>(colour.green * 255 + 0.5), static_cast<int>(colour.blue * 255 + 0.5));
  };
  ASSERT_TRUE(shows("dark"));
  const std::string dark = button_colour();
  EXPECT_TRUE(dark == "#eeeeec" || dark == "#a3a3a0") << dark;  // focused, or in the background
  ASSERT_TRUE(shows("light"));
  const std::string light = button_colour();
  EXPECT_TRUE(light == "#252624" || light == "#696b65") << light;
  ASSERT_TRUE(shows("dark"));
}

TEST_F(ShellWindow, TheWebViewKeepsItsDataInAnOwnerOnlyFolderMadeWithThePage) {
  for (const char* folder : {"", "data", "cache"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((data_ / "webview" / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  // Before its page a window has no web view, and an event (a launch link during setup) goes nowhere.
  Window bare(application_);
  bare.emit("incoming-changed", nullptr);
  EXPECT_EQ(bare.web_view(), nullptr);
}

TEST_F(ShellWindow, HasAnOverlayTitleBarWhoseButtonsStandWhereTheDesktopPutsThemAndTheBrandRowMakesRoom) {
  GtkWindow* window = window_->gtk_window();
  // No title bar row: its stand-in is never shown, so the page runs to the window's top edge.
  GtkWidget* stand_in = gtk_window_get_titlebar(window);
  ASSERT_NE(stand_in, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(stand_in));
  EXPECT_STREQ(gtk_window_get_title(window), "Velkaris");  // the window's name, not drawn in it

  const TitleButtons& buttons = *window_->title_buttons();
  for (GtkWidget* bar : {buttons.start(), buttons.end()}) {
    ASSERT_TRUE(GTK_IS_HEADER_BAR(bar));
    EXPECT_TRUE(GTK_IS_OVERLAY(gtk_widget_get_parent(bar)));
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(window_->web_view())), gtk_widget_get_parent(bar));
    EXPECT_EQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), nullptr);
  }

  // The desktop's layout, changed while the window is open: the bars follow at once, and the page's brand
  // row leaves each end as much room as its buttons take, and no more than a button's width besides.
  GtkSettings* settings = gtk_settings_get_default();
  gchar* kept = nullptr;
  g_object_get(settings, "gtk-decoration-layout", &kept, nullptr);
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window_->web_view()));
  struct Case {
    const char* layout;
    std::vector<std::string> start;
    std::vector<std::string> end;
  };
  const std::vector<Case> cases = {
      {"close,minimize,maximize:", {"close", "minimize", "maximize"}, {}},
      {":minimize,maximize,close", {}, {"minimize", "maximize", "close"}},
      {"appmenu:close", {}, {"close"}},  // GNOME's own
      {"close:maximize", {"close"}, {"maximize"}},
      {"menu:", {}, {}},  // a desktop without window buttons
      {"icon,minimize:spacer,close", {"minimize"}, {"close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    g_object_set(settings, "gtk-decoration-layout", c.layout, nullptr);
    // A bar in its corner takes its natural width, once laid out anew.
    auto settled = [](GtkWidget* bar) {
      int least = 0, natural = 0;
      gtk_widget_get_preferred_width(bar, &least, &natural);
      return gtk_widget_get_allocated_width(bar) == natural;
    };
    ASSERT_TRUE(run_until([&] {
      return names_of(buttons.start()) == c.start && names_of(buttons.end()) == c.end &&
             (c.start.empty() || settled(buttons.start())) && (c.end.empty() || settled(buttons.end()));
    })) << "start " << ::testing::PrintToString(names_of(buttons.start())) << ", end "
        << ::testing::PrintToString(names_of(buttons.end()));
    EXPECT_EQ(gtk_widget_get_visible(buttons.start()), !c.start.empty());
    EXPECT_EQ(gtk_widget_get_visible(buttons.end()), !c.end.empty());
    const std::string padding = page_run(
        until + "const room = await until(() => {"
        "  const s = getComputedStyle(document.querySelector('.brand-row'));"
        "  const now = [parseFloat(s.paddingLeft), parseFloat(s.paddingRight)];"
        "  return now[0] === " + std::to_string(12 + 24 * c.start.size()) + " && now[1] === " +
        std::to_string(10 + 24 * c.end.size()) + " && now; });"
        "if (room) return room;"
        "const s = getComputedStyle(document.querySelector('.brand-row')); return [s.paddingLeft, s.paddingRight]");
    const auto room = json::parse(padding);
    ASSERT_TRUE(room && room->is_array() && (*room)[0].is_number()) << padding;
    // Each bar's box in the page's coordinates.
    auto box = [&](GtkWidget* bar) {
      GdkRectangle at{0, 0, gtk_widget_get_allocated_width(bar), gtk_widget_get_allocated_height(bar)};
      gtk_widget_translate_coordinates(bar, GTK_WIDGET(window_->web_view()), 0, 0, &at.x, &at.y);
      return at;
    };
    if (!c.start.empty()) {
      const GdkRectangle at = box(buttons.start());
      EXPECT_EQ(at.x, 0);
      EXPECT_EQ(at.y, 0);
      EXPECT_LE(at.height, 32);
      EXPECT_LE(at.width, (*room)[0].get<int>());
    }
    if (!c.end.empty()) {
      const GdkRectangle at = box(buttons.end());
      EXPECT_EQ(at.x + at.width, width);
      EXPECT_EQ(at.y, 0);
      EXPECT_LE(at.height, 32);
      EXPECT_LE(at.width, (*room)[1].get<int>());
    }
  }
  g_object_set(settings, "gtk-decoration-layout", kept, nullptr);
  g_free(kept);
}

TEST(TitleLayout, KeepsTheWindowButtonsOfEachEndInTheirOrder) {
  struct Case {
    const char* setting;
    std::vector<std::string> start;
    std::vector<std::string> end;
  };
  const std::vector<Case> cases = {
      {"menu:minimize,maximize,close", {}, {"minimize", "maximize", "close"}},  // GTK's own
      {"close,minimize,maximize:", {"close", "minimize", "maximize"}, {}},
      {"appmenu:close", {}, {"close"}},
      {"close", {"close"}, {}},  // no colon: all at the left end
      {"", {}, {}},
      {":", {}, {}},
      {"close,close:close,maximize,maximize", {"close"}, {"maximize"}},  // a button stands once
      {"icon:minimize:close", {}, {"minimize"}},  // nothing after a second colon
      {" close,Close,minimise", {}, {}},  // only GTK's own names, as it writes them
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_layout(c.setting), (TitleLayout{c.start, c.end})) << c.setting;
  }
}

TEST(TitleButtons, TheSmallestWindowKeepsThePagesOwnSmallestAtEveryZoom) {
  const TitleLayout three{{}, {"minimize", "maximize", "close"}};
  const TitleLayout both{{"close"}, {"minimize", "maximize"}};
  struct Case {
    double zoom;
    TitleLayout layout;
    Size least;
  };
  const std::vector<Case> cases = {
      {1, three, {460, 460}},  {1, {}, {460, 460}},   {1, both, {460, 460}},
      // the page's 388 of its own besides three buttons' 72 of the window's
      {1.25, three, {557, 575}}, {1.5, three, {654, 690}}, {2, {}, {920, 920}},
      {1.0416666666666667, both, {477, 480}},
      {0.5, three, {460, 460}},  // smaller text has room to spare
  };
  // The frame is in the window's pixels at every zoom: the page keeps what it has at zoom 1 within it.
  EXPECT_EQ(minimum_size({460, 460}, 1, three, {10, 10}), (Size{460, 460}));
  EXPECT_EQ(minimum_size({460, 460}, 1.5, three, {10, 10}), (Size{649, 685}));
  for (const Case& c : cases) {
    EXPECT_EQ(minimum_size({460, 460}, c.zoom, c.layout, {}), c.least) << c.zoom;
  }
}

TEST_F(ShellWindow, DeliversTheEventIntoThePage) {
  calls_.clear();
  incoming_ = "claude-desktop";
  window_->emit("incoming-changed", nullptr);
  ASSERT_TRUE(run_until([&] { return called("incoming_tool"); }));
  // The page follows the link's tool.
  EXPECT_EQ(page_run(until + "await until(() => document.querySelector('[role=tab][aria-selected=true]')"
                     "  ?.textContent === 'Claude 桌面版');"
                     "return document.querySelector('[role=tab][aria-selected=true]')?.textContent ?? null"),
            "\"Claude 桌面版\"");
}

TEST_F(ShellWindow, TheUpdaterReportsDownloadProgressIntoThePageAndInstalls) {
  std::string file(200'000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 % 253);
  peer_.serve("/velkaris-0.3.0", file);
  peer_.serve("/updates/linux/x86_64/" + std::string(settings::version),
              json::dump(Json{{"version", "0.3.0"}, {"url", peer_.url("/velkaris-0.3.0")}, {"signature", signer_.sign(file)}}),
              200, "application/json");
  ASSERT_EQ(make_shell(*window_, updates_).resources, updates_->resources())
      << "the system's own check keeps updates there too";

  const std::string outcome = page_run(until + R"(
    const seen = [];
    window.addEventListener('update-download', (e) => seen.push(e.detail));
    const post = )" + poster() + R"(;
    const found = await post('plugin:updater|check', {timeout: 15000});
    await post('plugin:updater|download', {rid: found.rid, timeout: 120000});
    await until(() => seen.at(-1)?.event === 'finished');
    await post('plugin:updater|install', {rid: found.rid});
    await post('plugin:resources|close', {rid: found.rid});
    let closedAgain;
    try { await post('plugin:resources|close', {rid: found.rid}); } catch (e) { closedAgain = e.message ?? e; }
    return {found, seen, closedAgain};)");
  auto parsed = json::parse(outcome);
  ASSERT_TRUE(parsed) << outcome;
  const Json& result = *parsed;
  EXPECT_EQ(result["found"]["version"], "0.3.0");
  EXPECT_EQ(result["found"]["currentVersion"], std::string(settings::version));
  const Json& seen = result["seen"];
  ASSERT_GE(seen.size(), 3u) << outcome;
  EXPECT_TRUE(json::equal(seen.front(), Json{{"rid", result["found"]["rid"]}, {"event", "started"}, {"contentLength", file.size()}}));
  EXPECT_TRUE(json::equal(seen.back(), Json{{"rid", result["found"]["rid"]}, {"event", "finished"}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) sum += seen[i]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(sum, file.size());
  EXPECT_EQ(velkaris::testing::read_file(executable_), file);
  EXPECT_EQ(result["closedAgain"], "The resource handle 1 is unknown or already closed.");
}

// The navigations a view was asked to decide on (noted as the question is asked, before the window's own
// handler answers it) and the loads it started and finished, while this lives.
class Navigations {
 public:
  explicit Navigations(WebKitWebView* view) : view_(view) {
    hook_ = g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, &Navigations::note,
                                       this, nullptr);
    watch_ = g_signal_connect(view, "load-changed",
                              G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                                auto* self = static_cast<Navigations*>(data);
                                if (event == WEBKIT_LOAD_STARTED) self->started.emplace_back(webkit_web_view_get_uri(v));
                                if (event == WEBKIT_LOAD_FINISHED) self->finished.emplace_back(webkit_web_view_get_uri(v));
                              }),
                              this);
  }
  ~Navigations() {
    g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), hook_);
    g_signal_handler_disconnect(view_, watch_);
  }
  Navigations(const Navigations&) = delete;
  Navigations& operator=(const Navigations&) = delete;

  std::vector<std::string> asked;
  std::vector<std::string> started;
  std::vector<std::string> finished;

 private:
  static gboolean note(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* self = static_cast<Navigations*>(data);
    if (g_value_get_object(&values[0]) == self->view_ &&
        g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
      self->asked.emplace_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    return TRUE;  // stays for the next question
  }

  WebKitWebView* view_;
  gulong hook_ = 0;
  gulong watch_ = 0;
};

TEST_F(ShellWindow, StaysOnItsOwnPage) {
  WebKitWebView* view = window_->web_view();
  Navigations navigations(view);
  const std::string here = "\"" + std::string(page_address) + "\"";
  // Each navigation is asked about and refused: the page stays, and no load starts but the page's own,
  // loaded anew after it until it has finished (a navigation let through would have started first).
  auto refused = [&](const std::function<void()>& attempt, const std::string& what) {
    const std::size_t asked = navigations.asked.size();
    const std::size_t started = navigations.started.size();
    attempt();
    ASSERT_TRUE(run_until([&] { return navigations.asked.size() > asked; })) << what << ": never asked about";
    EXPECT_EQ(navigations.asked.back(), "about:blank") << what;
    EXPECT_EQ(page_run("return location.href"), here) << what;
    const std::size_t finished = navigations.finished.size();
    webkit_web_view_load_uri(view, std::string(page_address).c_str());
    ASSERT_TRUE(run_until([&] {
      return navigations.finished.size() > finished && navigations.finished.back() == page_address;
    })) << what << ": the page never loaded again";
    EXPECT_EQ(navigations.started.size(), started + 1) << what << ": " << ::testing::PrintToString(navigations.started);
  };
  for (const std::string attempt :
       {"location.href = 'about:blank'",
        "const a = document.createElement('a'); a.href = 'about:blank'; document.body.append(a); a.click()"}) {
    refused([&] { page_run(attempt + "; return null"); }, attempt);
  }
  refused([&] { webkit_web_view_load_uri(view, "about:blank"); }, "a load from the window's side");
  // A script may not open a window at all: nothing is asked, and the page stays.
  EXPECT_EQ(page_run("return window.open('about:blank') === null ? location.href : 'a window opened'"), here);
}

TEST_F(ShellWindow, ConfirmShowsTheDialogAndAnswersTheWaitingWorker) {
  struct Case {
    const char* what;
    std::function<void(GtkMessageDialog*)> act;
    std::optional<bool> expected;
  };
  const std::vector<Case> cases = {
      {"confirm", [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT); }, true},
      {"decline", [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); }, false},
      {"dismiss", [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }, false},
      {"destroyed unanswered", [](GtkMessageDialog* d) { gtk_widget_destroy(GTK_WIDGET(d)); }, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<bool> answer = !c.expected;  // anything but the expected value
    std::atomic<bool> done = false;
    std::thread worker([&] {
      answer = confirm(window_->gtk_window(), window_->when_shown(), app::ConfirmDialog{"删除备份", "删除后无法恢复。", "删除", "取消"});
      done = true;
    });
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(run_until([&] { return (dialog = shown_message_dialog()) != nullptr; })) << c.what;
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window_->gtk_window());
    EXPECT_TRUE(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT) != nullptr);
    c.act(dialog);
    ASSERT_TRUE(run_until([&] { return done.load(); })) << c.what;
    worker.join();
    EXPECT_EQ(answer, c.expected) << c.what;
    run_until([] { return shown_message_dialog() == nullptr; });
  }
  // Asked on the main loop's own thread, nothing is shown and nothing waits.
  std::optional<std::optional<bool>> on_main;
  post_to_main([&] { on_main = confirm(window_->gtk_window(), window_->when_shown(), app::ConfirmDialog{"a", "b", "c", "d"}); });
  ASSERT_TRUE(run_until([&] { return on_main.has_value(); }));
  EXPECT_EQ(*on_main, std::nullopt);
}

// A dialog asked for while the window is still out of view (a launch link's consent, say) comes only with
// the window, and over it: here, with no window manager, the window waits off the screen, and a dialog
// placed by it then would stand there too.
TEST(Presenter, ADialogAskedBeforeTheWindowIsInComesWithItAndOverIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Presenter presenter;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  // A view that never draws more than one plain colour: the window comes in at the bound after the request.
  GtkWidget* view = gtk_drawing_area_new();
  gtk_widget_show(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  presenter.stage(GTK_WINDOW(window), view);

  std::optional<bool> answer;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    WhenShown when_shown = [&presenter](std::function<void()> then) { presenter.once_presented(std::move(then)); };
    answer = confirm(GTK_WINDOW(window), when_shown, app::ConfirmDialog{"应用配置链接", "是否应用？", "应用", "取消"});
    done = true;
  });
  GtkMessageDialog* dialog = nullptr;
  bool window_in = false;
  ASSERT_TRUE(run_until([&] {
    dialog = shown_message_dialog();
    if (dialog != nullptr) window_in = presenter.presented();
    return dialog != nullptr;
  }));
  EXPECT_TRUE(window_in) << "the dialog came before the window";
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
  // Where the X server has them: the dialog's middle within the window, and both on the screen.
  GdkRectangle outer{}, inner{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &outer);
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(dialog)), &inner);
  GdkRectangle screen{0, 0, 0, 0};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  const int middle_x = inner.x + inner.width / 2, middle_y = inner.y + inner.height / 2;
  EXPECT_TRUE(middle_x > outer.x && middle_x < outer.x + outer.width && middle_y > outer.y &&
              middle_y < outer.y + outer.height)
      << "dialog at " << inner.x << "," << inner.y << ", window at " << outer.x << "," << outer.y;
  EXPECT_TRUE(gdk_rectangle_intersect(&outer, &screen, nullptr) && gdk_rectangle_intersect(&inner, &screen, nullptr))
      << "dialog at " << inner.x << "," << inner.y << ", window at " << outer.x << "," << outer.y;

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answer, true);
  gtk_widget_destroy(window);
  run_until([] { return shown_message_dialog() == nullptr; });
}

TEST(PageAddress, OnlyThePageSchemeCounts) {
  EXPECT_TRUE(is_page_uri("velkaris-page://localhost/index.html"));
  for (const char* other : {"velkaris://configure/codex", "https://localhost/index.html", "file:///etc/passwd",
                            "about:blank", "javascript:alert(1)", "velkaris-pages://x/", "", "index.html"}) {
    EXPECT_FALSE(is_page_uri(other)) << other;
  }
  EXPECT_FALSE(is_page_uri(nullptr));
}

TEST(PageAddress, OnlyThePagesOwnDocumentIsThePage) {
  struct Case {
    const char* uri;
    bool page;
  };
  const std::vector<Case> cases = {
      {"velkaris-page://localhost/index.html", true},
      {"velkaris-page://localhost/index.html#settings", true},  // the same document
      {"velkaris-page://elsewhere.example/index.html", false},
      {"velkaris-page://localhost.elsewhere.example/index.html", false},
      {"velkaris-page://localhost:8080/index.html", false},
      {"velkaris-page://user@localhost/index.html", false},
      {"velkaris-page://localhost/index.html?probe", false},
      {"velkaris-page://localhost/", false},
      {"velkaris-page://localhost/index.htm", false},
      {"velkaris-page://localhost/index.html/", false},
      {"velkaris-page://localhost/assets/index-kV1BRwbl.js", false},
      {"velkaris-page:///index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_page_document(c.uri), c.page) << c.uri;
  EXPECT_FALSE(is_page_document(nullptr));
}

TEST(PageFiles, TheDocumentNamesItsStyleSheetAndScriptToFetchAtOnce) {
  // As the document asks for them: the style sheet and the module script, both with "crossorigin".
  EXPECT_EQ(preload_links(), "</assets/index-CF059L4y.css>; rel=preload; as=style; crossorigin, "
                             "</assets/index-kV1BRwbl.js>; rel=modulepreload");
}

TEST(PageFiles, EmbedsExactlyTheThreeFiles) {
  std::vector<std::string> paths;
  for (const PageFile& file : page_files()) {
    EXPECT_FALSE(file.bytes.empty()) << file.path;
    paths.emplace_back(file.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{VELKARIS_PAGE_PATHS}));  // as web/page-files.json names them
  EXPECT_EQ(find_page_file("/"), find_page_file("/index.html"));
  EXPECT_EQ(find_page_file("/assets/../index.html"), nullptr);
  EXPECT_EQ(find_page_file("/missing.js"), nullptr);
}

}  // namespace
}  // namespace velkaris::shell
