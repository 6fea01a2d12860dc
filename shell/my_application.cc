#include "my_application.h"

#include <flutter_linux/flutter_linux.h>
#include <gdk/gdkx.h>

#include "generated_plugin_registrant.h"
#include "scoped_owner.h"

namespace {

constexpr char kApplicationId[] = "dev.tessarine.app";
constexpr char kWindowTitle[] = "Tessarine";
// The one X11 window manager whose users expect the header bar.
constexpr char kHeaderBarWindowManager[] = "GNOME Shell";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
constexpr char kExecutableLink[] = "/proc/self/exe";
constexpr char kIconFileName[] = "app_icon.png";
constexpr char kBackgroundColor[] = "#000000";

}  // namespace

struct _MyApplication {
  GtkApplication parent_instance;

  // Everything after the program name, for the Dart entry point.
  gchar** dart_entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// The window stays hidden until the view has a frame to show.
static void first_frame_cb(MyApplication* /*self*/, FlView* view) {
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static gboolean use_header_bar(GtkWindow* window) {
  GdkScreen* screen = gtk_window_get_screen(window);
  if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return TRUE;
  const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
  return g_strcmp0(wm_name, kHeaderBarWindowManager) == 0;
}

static void set_icon_beside_executable(GtkWindow* window) {
  // The resolved executable, so a program started through a symbolic link
  // still finds the icon installed beside it.
  ScopedString executable(g_file_read_link(kExecutableLink, nullptr));
  if (executable.get() == nullptr) return;
  ScopedString folder(g_path_get_dirname(executable.get()));
  ScopedString icon_path(g_build_filename(folder.get(), kIconFileName, nullptr));
  if (g_file_test(icon_path.get(), G_FILE_TEST_EXISTS))
    gtk_window_set_icon_from_file(window, icon_path.get(), nullptr);
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  if (use_header_bar(window)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, kWindowTitle);
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, kWindowTitle);
  }

  gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
  set_icon_beside_executable(window);

  ScopedObject<FlDartProject> project(fl_dart_project_new());
  fl_dart_project_set_dart_entrypoint_arguments(project.get(), self->dart_entrypoint_arguments);

  FlView* view = fl_view_new(project.get());
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, kBackgroundColor);
  fl_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  fl_register_plugins(FL_PLUGIN_REGISTRY(view));

  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// Replaces the framework's option parsing: the shell interprets no argument.
static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  gchar** argv = *arguments;
  // A vector without even a program name hands over an empty list.
  gchar** after_program_name = argv[0] != nullptr ? argv + 1 : argv;
  g_strfreev(self->dart_entrypoint_arguments);
  self->dart_entrypoint_arguments = g_strdupv(after_program_name);

  ScopedError error;
  if (!g_application_register(application, nullptr, error.out())) {
    // The shell defines no G_LOG_DOMAIN: its messages have always carried
    // none, and log filters and users see them that way.
    g_warning("Failed to register: %s", error.get()->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

// May run more than once: the field is cleared before the vector is freed.
static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->dart_entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* /*self*/) {}

MyApplication* my_application_new(void) {
  g_set_prgname(kApplicationId);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", kApplicationId,
                                     "flags", G_APPLICATION_NON_UNIQUE, nullptr));
}
