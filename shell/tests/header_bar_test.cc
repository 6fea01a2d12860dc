// The main window where it keeps its header bar: under an X11 window manager
// that calls itself "GNOME Shell", and on a screen that is not an X11 screen.
// Each test needs its own kind of display, so CTest runs this program once
// under Xvfb and once under a broadway display, each time with one test.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <string>

#include "my_application.h"

namespace {

// The announcement is made before GTK first asks for the window manager's
// name, as a running window manager would have made it.
// What window managers publish: a check window named on the root window and
// on itself, carrying the manager's name.
void announce_window_manager(Display* display, const char* name) {
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  XChangeProperty(display, check, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name), static_cast<int>(strlen(name)));
  XSync(display, False);
}

struct TitleBarSeen {
  bool activated = false;
  bool on_x11_screen = false;
  bool is_header_bar = false;
  bool header_bar_visible = false;
  std::string header_bar_title;
  bool close_button = false;
};

void observe_title_bar(GApplication* application, gpointer data) {
  auto* seen = static_cast<TitleBarSeen*>(data);
  seen->activated = true;
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  ASSERT_NE(windows, nullptr);
  GtkWindow* window = GTK_WINDOW(windows->data);
  seen->on_x11_screen = GDK_IS_X11_SCREEN(gtk_window_get_screen(window));
  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  seen->is_header_bar = titlebar != nullptr && GTK_IS_HEADER_BAR(titlebar);
  if (seen->is_header_bar) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(titlebar);
    seen->header_bar_visible = gtk_widget_get_visible(titlebar);
    const gchar* title = gtk_header_bar_get_title(header_bar);
    seen->header_bar_title = title != nullptr ? title : "";
    seen->close_button = gtk_header_bar_get_show_close_button(header_bar);
  }
  gtk_widget_destroy(GTK_WIDGET(window));
}

TitleBarSeen RunApplicationAndObserveTitleBar() {
  MyApplication* app = my_application_new();
  TitleBarSeen seen;
  g_signal_connect_after(app, "activate", G_CALLBACK(observe_title_bar), &seen);
  char arg0[] = "appshell";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(g_application_run(G_APPLICATION(app), 1, argv), 0);
  g_object_unref(app);
  return seen;
}

void ExpectHeaderBarWithTitleAndCloseButton(const TitleBarSeen& seen) {
  ASSERT_TRUE(seen.activated);
  EXPECT_TRUE(seen.is_header_bar);
  EXPECT_TRUE(seen.header_bar_visible);
  EXPECT_EQ(seen.header_bar_title, "Tessarine");
  EXPECT_TRUE(seen.close_button);
}

TEST(HeaderBarTest, UnderGnomeShellTheWindowHasAHeaderBarWithTitleAndCloseButton) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  announce_window_manager(display, "GNOME Shell");
  TitleBarSeen seen = RunApplicationAndObserveTitleBar();
  XCloseDisplay(display);

  EXPECT_TRUE(seen.on_x11_screen);
  ExpectHeaderBarWithTitleAndCloseButton(seen);
}

// Wayland and every other backend: no window manager is asked.
TEST(HeaderBarTest, OnAScreenThatIsNotX11TheWindowHasAHeaderBarWithTitleAndCloseButton) {
  TitleBarSeen seen = RunApplicationAndObserveTitleBar();

  EXPECT_FALSE(seen.on_x11_screen) << "run this test under a display that is not X11";
  ExpectHeaderBarWithTitleAndCloseButton(seen);
}

}  // namespace
