#include "platform/window_lookup.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "base/unique_handle.hpp"
#include "base/wide_text.hpp"
#include "platform/linux/glib_handles.hpp"

namespace fennex::platform {

namespace {

static_assert(sizeof(Window) <= sizeof(WindowHandle), "an X window id must fit a WindowHandle");

// Longest property read, in 32-bit units: far beyond any title or client list.
constexpr long kPropertyLimit = 1L << 16;
// _NET_WM_STATE actions and the source indication of a pager, which window managers obey without
// focus-stealing prevention.
constexpr long kStateRemove = 0;
constexpr long kSourcePager = 2;
// WM_STATE's states (ICCCM): what a window manager records of a window it manages.
constexpr unsigned long kNormalState = 1;
constexpr unsigned long kIconicState = 3;

template <typename T>
using XPtr = base::UniqueHandle<T, XFree>;

int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

// Keeps X protocol errors (a window destroyed while we look at it, a stale id) from ending the
// process through Xlib's default handler.
class XErrorTrap {
 public:
  XErrorTrap() : previous_(XSetErrorHandler(&ignoreXError)) {}
  ~XErrorTrap() { XSetErrorHandler(previous_); }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

 private:
  XErrorHandler previous_;
};

// One connection to $DISPLAY with errors trapped for its whole life: closing flushes requests
// whose errors arrive only then.
class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {}
  explicit operator bool() const { return display_ != nullptr; }
  Display* get() const { return display_.get(); }

 private:
  XErrorTrap trap_;  // declared first so that it outlives the connection
  base::UniqueHandle<Display, XCloseDisplay> display_;
};

std::string displayError() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return "cannot open the X display: DISPLAY is not set";
  return std::string("cannot open the X display \"") + name + "\"";
}

struct Atoms {
  Atom utf8String, compoundText, netWmName, netClientList, netWmState, netWmStateHidden,
      netWmStateMaximizedVert, netWmStateMaximizedHorz, netActiveWindow, wmState;
};

Atoms internAtoms(Display* display) {
  std::array<char*, 10> names{
      const_cast<char*>("UTF8_STRING"),
      const_cast<char*>("COMPOUND_TEXT"),
      const_cast<char*>("_NET_WM_NAME"),
      const_cast<char*>("_NET_CLIENT_LIST"),
      const_cast<char*>("_NET_WM_STATE"),
      const_cast<char*>("_NET_WM_STATE_HIDDEN"),
      const_cast<char*>("_NET_WM_STATE_MAXIMIZED_VERT"),
      const_cast<char*>("_NET_WM_STATE_MAXIMIZED_HORZ"),
      const_cast<char*>("_NET_ACTIVE_WINDOW"),
      const_cast<char*>("WM_STATE"),
  };
  std::array<Atom, 10> atoms{};
  XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, atoms.data());
  return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],
          atoms[5], atoms[6], atoms[7], atoms[8], atoms[9]};
}

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XPtr<unsigned char> data;
};

std::optional<Property> readProperty(Display* display, Window window, Atom name) {
  Property property;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, name, 0, kPropertyLimit, False, AnyPropertyType,
                         &property.type, &property.format, &property.count, &remaining, &data);
  property.data.reset(data);
  if (status != Success || property.type == None || property.data == nullptr) return std::nullopt;
  return property;
}

std::string bytesOf(const Property& property) {
  return {reinterpret_cast<const char*>(property.data.get()), property.count};
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) base::appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string compoundTextToUtf8(Display* display, const Property& property) {
  XTextProperty text{property.data.get(), property.type, property.format, property.count};
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || list == nullptr) {
    return {};
  }
  std::string out = count > 0 && list[0] != nullptr ? list[0] : "";
  XFreeStringList(list);
  return out;
}

// Text as a C string sees it (up to the first NUL), with invalid UTF-8 replaced, so that odd
// titles compare safely.
std::string cleanUtf8(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const glib::Memory<gchar> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// The window's title in UTF-8: _NET_WM_NAME when set, else WM_NAME in whatever encoding it has.
std::string readTitle(Display* display, const Atoms& atoms, Window window) {
  if (auto name = readProperty(display, window, atoms.netWmName);
      name && name->type == atoms.utf8String && name->format == 8) {
    return cleanUtf8(bytesOf(*name));
  }
  const auto name = readProperty(display, window, XA_WM_NAME);
  if (!name || name->format != 8) return {};
  if (name->type == XA_STRING) return cleanUtf8(latin1ToUtf8(bytesOf(*name)));
  if (name->type == atoms.utf8String) return cleanUtf8(bytesOf(*name));
  if (name->type == atoms.compoundText) return cleanUtf8(compoundTextToUtf8(display, *name));
  return {};
}

// The class half of WM_CLASS (the instance name, NUL, the class name, NUL), Latin-1 as ICCCM has
// it.
std::string readClass(Display* display, Window window) {
  const auto hint = readProperty(display, window, XA_WM_CLASS);
  if (!hint || hint->type != XA_STRING || hint->format != 8) return {};
  const std::string bytes = bytesOf(*hint);
  const auto instanceEnd = bytes.find('\0');
  if (instanceEnd == std::string::npos) return {};
  const std::string_view windowClass = std::string_view(bytes).substr(instanceEnd + 1);
  return cleanUtf8(latin1ToUtf8(windowClass.substr(0, windowClass.find('\0'))));
}

// Whether a window manager has managed the window (normal or minimised), which it does only once
// its program has mapped it. Without a window manager, whether it is mapped.
bool hasBeenShown(Display* display, const Atoms& atoms, Window window,
                  const XWindowAttributes& attributes) {
  if (attributes.map_state != IsUnmapped) return true;
  const auto state = readProperty(display, window, atoms.wmState);
  if (!state || state->type != atoms.wmState || state->format != 32 || state->count < 1) {
    return false;
  }
  // Xlib hands 32-bit items over as longs.
  const unsigned long value = *reinterpret_cast<const unsigned long*>(state->data.get());
  return value == kNormalState || value == kIconicState;
}

std::string caseFolded(std::string_view validUtf8) {
  const glib::Memory<gchar> folded(
      g_utf8_casefold(validUtf8.data(), static_cast<gssize>(validUtf8.size())));
  return folded.get();
}

// Top-level windows in search order.
std::vector<Window> topLevelWindows(Display* display, const Atoms& atoms) {
  const Window root = DefaultRootWindow(display);
  if (const auto clients = readProperty(display, root, atoms.netClientList);
      clients && clients->type == XA_WINDOW && clients->format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* ids = reinterpret_cast<const unsigned long*>(clients->data.get());
    return {ids, ids + clients->count};
  }
  Window rootReturn = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) return {};
  const XPtr<Window> owned(children);
  if (children == nullptr) return {};
  // XQueryTree lists bottom to top; look at the topmost first, as Windows does.
  return {std::make_reverse_iterator(children + count), std::make_reverse_iterator(children)};
}

void sendToRoot(Display* display, Window root, Window window, Atom type,
                const std::array<long, 5>& data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

WindowSearch findWindow(std::string_view className, std::string_view title) {
  const Connection x;
  if (!x) return std::unexpected(displayError());
  const Atoms atoms = internAtoms(x.get());
  const std::string wantedClass = cleanUtf8(className);
  const std::string wanted = caseFolded(cleanUtf8(title));
  for (const Window window : topLevelWindows(x.get(), atoms)) {
    if (readClass(x.get(), window) != wantedClass) continue;
    if (caseFolded(readTitle(x.get(), atoms, window)) == wanted) return window;
  }
  return std::unexpected("no top-level window of class \"" + wantedClass + "\" is titled \"" +
                         cleanUtf8(title) + "\"");
}

bool verifyWindowTitle(WindowHandle window, std::string_view className, std::string_view title) {
  const Connection x;
  if (!x) return false;
  const WindowFacts facts{base::utf16FromUtf8(readClass(x.get(), window)),
                          base::utf16FromUtf8(readTitle(x.get(), internAtoms(x.get()), window))};
  return isInstanceWindow(facts, cleanUtf8(className), cleanUtf8(title));
}

void focusWindow(WindowHandle handle) {
  const Connection x;
  if (!x) return;
  Display* display = x.get();
  const Window window = handle;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return;
  const Atoms atoms = internAtoms(display);
  // Not shown yet: the shell shows it when the page has loaded, and brings it forward then.
  if (!hasBeenShown(display, atoms, window, attributes)) return;

  // Mapping an iconic window returns it to the normal state (ICCCM); the window manager is also
  // told directly, since not every one treats a map request of a managed window that way.
  XMapWindow(display, window);
  sendToRoot(display, attributes.root, window, atoms.netWmState,
             {kStateRemove, static_cast<long>(atoms.netWmStateMaximizedVert),
              static_cast<long>(atoms.netWmStateMaximizedHorz), kSourcePager, 0});
  sendToRoot(display, attributes.root, window, atoms.netWmState,
             {kStateRemove, static_cast<long>(atoms.netWmStateHidden), 0, kSourcePager, 0});
  sendToRoot(display, attributes.root, window, atoms.netActiveWindow,
             {kSourcePager, CurrentTime, 0, 0, 0});
  XRaiseWindow(display, window);
  XSync(display, False);
}

}  // namespace fennex::platform
