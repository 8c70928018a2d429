// Launches one program and watches what its window shows, as a user would see it:
//   startup-watch [--changes] NAME TOP,LEFT,RIGHT,BOTTOM SETTLE_MS -- PROGRAM [ARGS...]
// Every 2 ms it looks for a top-level window titled NAME that is viewable and on the screen, then grabs the
// window's pixels until the part inside the given margins (which leaves out the window's own frame and
// buttons) is no longer one plain colour: the page is drawn. With --changes, NAME is the screen (the
// display's whole picture when empty, or a nested compositor's output window): what differs in it from its
// picture before the launch is the program's window, and the margins are taken inside the box around that. At SETTLE_MS after the launch it sums the
// proportional set size of the program and every process it started (the web engine's helpers), then ends
// them all. Prints one JSON line: {"viewable_ms": N, "drawn_ms": N, "pss_kb": N, "plain_grabs": N} (null
// for what never came; plain_grabs counts the grabs that showed the window with its inside one plain
// colour, before it was drawn).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Margins {
  int top = 0, left = 0, right = 0, bottom = 0;
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  Box inside(const Margins& m) const {
    return {x + m.left, y + m.top, width - m.left - m.right, height - m.top - m.bottom};
  }
  bool empty() const { return width <= 0 || height <= 0; }
};

// The window's title: its _NET_WM_NAME, else its WM_NAME.
std::string title_of(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &left, &data) == Success &&
      data != nullptr) {
    if (format == 8) title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  char* name = nullptr;
  if (title.empty() && XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

std::optional<Window> find_window(Display* display, Window parent, const char* name, int depth) {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    if (title_of(display, children[i]) == name) found = children[i];
    if (!found && depth > 0) found = find_window(display, children[i], name, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Viewable, and at least partly on the screen (a window mapped far off-screen is not seen).
bool seen(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  int width = DisplayWidth(display, DefaultScreen(display));
  int height = DisplayHeight(display, DefaultScreen(display));
  return x < width && y < height && x + attributes.width > 0 && y + attributes.height > 0;
}

// Grabs go through shared memory: a grab every 2 ms through the socket would itself slow the X server down
// for the program it watches.
class Grabber {
 public:
  explicit Grabber(Display* display) : display_(display) {}
  ~Grabber() { release(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // Grabs the part of `window` inside `margins`; false when it cannot be grabbed now.
  bool grab(Window window, const Margins& margins) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    int width = attributes.width - margins.left - margins.right;
    int height = attributes.height - margins.top - margins.bottom;
    if (width <= 0 || height <= 0) return false;
    if (image_ == nullptr || image_->width != width || image_->height != height) {
      release();
      if (!make(attributes.visual, attributes.depth, width, height)) return false;
    }
    return XShmGetImage(display_, window, image_, margins.left, margins.top, AllPlanes);
  }

  Box whole() const { return {0, 0, image_->width, image_->height}; }

  // Whether `box` of the last grab holds one plain colour.
  bool plain(const Box& box) const {
    const unsigned long first = pixel(box.x, box.y);
    for (int y = box.y; y < box.y + box.height; ++y) {
      for (int x = box.x; x < box.x + box.width; ++x) {
        if (pixel(x, y) != first) return false;
      }
    }
    return true;
  }

  std::vector<unsigned long> pixels() const {
    std::vector<unsigned long> all;
    all.reserve(static_cast<size_t>(image_->width) * image_->height);
    for (int y = 0; y < image_->height; ++y) {
      for (int x = 0; x < image_->width; ++x) all.push_back(pixel(x, y));
    }
    return all;
  }

  // The box around the pixels of the last grab that differ from `reference` (the pixels of a grab of the
  // same size); empty when none do.
  Box changes(const std::vector<unsigned long>& reference) const {
    int left = image_->width, top = image_->height, right = -1, bottom = -1;
    for (int y = 0; y < image_->height; ++y) {
      const unsigned long* was = reference.data() + static_cast<size_t>(y) * image_->width;
      for (int x = 0; x < image_->width; ++x) {
        if (pixel(x, y) == was[x]) continue;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    return {left, top, right - left + 1, bottom - top + 1};
  }

  void release() {
    if (image_ == nullptr) return;
    XShmDetach(display_, &segment_);
    XDestroyImage(image_);
    shmdt(segment_.shmaddr);
    image_ = nullptr;
  }

 private:
  bool make(Visual* visual, int depth, int width, int height) {
    image_ = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image_ == nullptr) return false;
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    segment_.readOnly = False;
    XShmAttach(display_, &segment_);
    XSync(display_, False);
    shmctl(segment_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    return true;
  }

  // The usual 32 bits a pixel are read without a call per pixel.
  unsigned long pixel(int x, int y) const {
    if (image_->bits_per_pixel != 32) return XGetPixel(image_, x, y);
    return reinterpret_cast<const std::uint32_t*>(image_->data + static_cast<size_t>(y) * image_->bytes_per_line)[x] &
           0xffffff;
  }

  Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // a window may go away between two calls

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent pid
  std::vector<pid_t> group;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state;
      int ppid = 0, pgrp = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
      parents.emplace_back(pid, ppid);
      if (pgrp == root) group.push_back(pid);
    }
    closedir(proc);
  }
  std::set<pid_t> tree{root};
  tree.insert(group.begin(), group.end());
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, ppid] : parents) {
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  return {tree.begin(), tree.end()};
}

long pss_kb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return 0;
}

std::string field(std::optional<long> value) { return value ? std::to_string(*value) : "null"; }

}  // namespace

int main(int argc, char** argv) {
  const bool changes = argc > 1 && std::strcmp(argv[1], "--changes") == 0;
  if (changes) --argc, ++argv;
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr, "usage: startup-watch [--changes] NAME TOP,LEFT,RIGHT,BOTTOM SETTLE_MS -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* name = argv[1];
  Margins margins;
  std::sscanf(argv[2], "%d,%d,%d,%d", &margins.top, &margins.left, &margins.right, &margins.bottom);
  const auto settle = std::chrono::milliseconds(std::atol(argv[3]));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup-watch: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);

  Grabber grabber(display);
  std::optional<Window> window;
  std::vector<unsigned long> before;  // with --changes: the screen's picture before the launch
  if (changes) {
    window = *name ? find_window(display, DefaultRootWindow(display), name, 2) : DefaultRootWindow(display);
    if (!window || !grabber.grab(*window, {})) {
      std::fprintf(stderr, "startup-watch: no screen titled %s\n", name);
      return 2;
    }
    before = grabber.pixels();
  }

  const auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  setpgid(child, child);
  auto since = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(); };

  std::optional<long> viewable, painted;
  long plain_grabs = 0;
  const auto give_up = start + std::chrono::seconds(30);
  while (!painted && Clock::now() < give_up) {
    if (waitpid(child, nullptr, WNOHANG) == child) {
      child = 0;
      break;
    }
    // Whether the window's inside is one plain colour now (nothing while the window is not seen).
    std::optional<bool> plain;
    if (changes) {
      if (grabber.grab(*window, {})) {
        const Box box = grabber.changes(before).inside(margins);
        if (!box.empty()) {
          if (!viewable) viewable = since();
          plain = grabber.plain(box);
        }
      }
    } else {
      if (!window || !viewable) {
        window = find_window(display, DefaultRootWindow(display), name, 2);
        if (window && seen(display, *window)) viewable = since();
      }
      if (viewable && grabber.grab(*window, margins)) plain = grabber.plain(grabber.whole());
    }
    if (plain && *plain) ++plain_grabs;
    if (plain && !*plain) painted = since();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::optional<long> pss;
  if (child != 0) {
    std::this_thread::sleep_until(start + settle);
    long total = 0;
    std::vector<pid_t> tree = process_tree(child);
    for (pid_t pid : tree) total += pss_kb(pid);
    pss = total;
    for (pid_t pid : tree) kill(pid, SIGTERM);
    kill(-child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  grabber.release();
  XCloseDisplay(display);
  std::printf("{\"viewable_ms\": %s, \"drawn_ms\": %s, \"pss_kb\": %s, \"plain_grabs\": %ld}\n",
              field(viewable).c_str(), field(painted).c_str(), field(pss).c_str(), plain_grabs);
  return 0;
}
