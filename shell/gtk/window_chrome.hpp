#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// What a frameless window needs from us: a backdrop, moving by the page's drag region, resizing
// by bands along the edges. Main thread only.
namespace fennex::shell::gtk {

class WindowChrome {
 public:
  WindowChrome(GtkWindow* window, WebKitWebView* view);
  WindowChrome(const WindowChrome&) = delete;
  WindowChrome& operator=(const WindowChrome&) = delete;

  // The page reported movement with the primary button down on its drag region.
  void beginMove();

  // Width of the resize bands along each edge and corner.
  static constexpr int kResizeBand = 6;

 private:
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, WindowChrome* self);
  static gboolean onPress(GtkWidget* widget, GdkEventButton* event, WindowChrome* self);
  static gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, WindowChrome* self);
  static gboolean onScroll(GtkWidget* widget, GdkEventScroll* event, WindowChrome* self);
  bool edgeAt(double x, double y, GdkWindowEdge& edge) const;
  void setBandCursor(const char* name);

  enum class Backdrop { Transparent, Light, Opaque };

  GtkWindow* window_;
  WebKitWebView* view_;
  Backdrop backdrop_ = Backdrop::Opaque;
  // The last primary press on the page: where and when, for the window manager's move.
  bool pressed_ = false;
  double pressRootX_ = 0;
  double pressRootY_ = 0;
  guint32 pressTime_ = 0;
  const char* cursorName_ = nullptr;
};

}  // namespace fennex::shell::gtk
