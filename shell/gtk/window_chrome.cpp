#include "shell/gtk/window_chrome.hpp"

#include <cstring>
#include <iostream>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "shell/gtk/main_thread.hpp"

namespace fennex::shell::gtk {

namespace {

bool desktopBlursBehind(GdkScreen* screen) {
  if (!GDK_IS_X11_SCREEN(screen)) return false;
  return gdk_x11_screen_supports_net_wm_hint(
      screen, gdk_atom_intern_static_string("_KDE_NET_WM_BLUR_BEHIND_REGION"));
}

void requestBlurBehind(GtkWidget* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdkWindow));
  Atom atom = XInternAtom(display, "_KDE_NET_WM_BLUR_BEHIND_REGION", False);
  // An empty region asks for the whole window.
  XChangeProperty(display, GDK_WINDOW_XID(gdkWindow), atom, XA_CARDINAL, 32, PropModeReplace,
                  nullptr, 0);
}

}  // namespace

WindowChrome::WindowChrome(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  if (rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(widget, rgba);
    backdrop_ = desktopBlursBehind(screen) ? Backdrop::Transparent : Backdrop::Light;
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  if (backdrop_ == Backdrop::Opaque) {
    // Without an alpha channel the page's transparent pixels would come out black.
    GdkRGBA opaque{0.953, 0.953, 0.953, 1};
    webkit_web_view_set_background_color(view, &opaque);
  }
  g_signal_connect(widget, "draw", G_CALLBACK(onDraw), this);
  if (backdrop_ == Backdrop::Transparent)
    g_signal_connect(widget, "realize",
                     G_CALLBACK(+[](GtkWidget* w, gpointer) { requestBlurBehind(w); }), nullptr);

  GtkWidget* viewWidget = GTK_WIDGET(view);
  gtk_widget_add_events(viewWidget,
                        GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK);
  g_signal_connect(viewWidget, "button-press-event", G_CALLBACK(onPress), this);
  g_signal_connect(viewWidget, "motion-notify-event", G_CALLBACK(onMotion), this);
  g_signal_connect(viewWidget, "scroll-event", G_CALLBACK(onScroll), this);

  // Pinch zoom: WebKit keeps its gesture on the view; silence it rather than destroy it.
  if (auto* gesture = g_object_get_data(G_OBJECT(view), "wk-view-zoom-gesture"))
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_NONE);
}

gboolean WindowChrome::onDraw(GtkWidget*, cairo_t* cr, WindowChrome* self) {
  // Where the desktop blurs behind us the page's unpainted areas show the blur; elsewhere a light,
  // mostly opaque backdrop keeps the title bar legible; without a compositor, an opaque one.
  switch (self->backdrop_) {
    case Backdrop::Transparent:
      cairo_set_source_rgba(cr, 1, 1, 1, 0);
      break;
    case Backdrop::Light:
      cairo_set_source_rgba(cr, 0.953, 0.953, 0.953, 0.94);
      break;
    case Backdrop::Opaque:
      cairo_set_source_rgb(cr, 0.953, 0.953, 0.953);
      break;
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  return FALSE;
}

bool WindowChrome::edgeAt(double x, double y, GdkWindowEdge& edge) const {
  if (gtk_window_is_maximized(window_)) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  const bool left = x < kResizeBand, right = x >= a.width - kResizeBand;
  const bool top = y < kResizeBand, bottom = y >= a.height - kResizeBand;
  if (top && left)
    edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right)
    edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left)
    edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right)
    edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top)
    edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom)
    edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left)
    edge = GDK_WINDOW_EDGE_WEST;
  else if (right)
    edge = GDK_WINDOW_EDGE_EAST;
  else
    return false;
  return true;
}

void WindowChrome::setBandCursor(const char* name) {
  if (name == cursorName_) return;
  cursorName_ = name;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!gdkWindow) return;
  const GObjectPtr<GdkCursor> cursor(
      name ? gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), name) : nullptr);
  gdk_window_set_cursor(gdkWindow, cursor.get());
}

gboolean WindowChrome::onMotion(GtkWidget*, GdkEventMotion* event, WindowChrome* self) {
  GdkWindowEdge edge;
  if (!self->edgeAt(event->x, event->y, edge)) {
    self->setBandCursor(nullptr);
    return FALSE;
  }
  static constexpr const char* kNames[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                           "e-resize",  "sw-resize", "s-resize",  "se-resize"};
  self->setBandCursor(kNames[edge]);
  return TRUE;  // the band belongs to the window, not the page
}

gboolean WindowChrome::onPress(GtkWidget*, GdkEventButton* event, WindowChrome* self) {
  // Mouse back/forward buttons would navigate; the page has nowhere to go.
  if (event->button == 8 || event->button == 9) return TRUE;
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GdkWindowEdge edge;
  if (event->type == GDK_BUTTON_PRESS && self->edgeAt(event->x, event->y, edge)) {
    gtk_window_begin_resize_drag(self->window_, edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    self->pressed_ = true;
    self->pressRootX_ = event->x_root;
    self->pressRootY_ = event->y_root;
    self->pressTime_ = event->time;
  }
  return FALSE;  // the page still gets the press, so buttons in the drag region click
}

gboolean WindowChrome::onScroll(GtkWidget*, GdkEventScroll* event, WindowChrome*) {
  // Ctrl+wheel would zoom the page.
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

void WindowChrome::beginMove() {
  if (!pressed_) return;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!gdkWindow) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
  GdkModifierType mask{};
  gdk_window_get_device_position(gdkWindow, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
  // Only while the button is still down: a move started after the release would stick to the
  // pointer.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  pressed_ = false;
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, static_cast<gint>(pressRootX_),
                             static_cast<gint>(pressRootY_), pressTime_);
}

}  // namespace fennex::shell::gtk
