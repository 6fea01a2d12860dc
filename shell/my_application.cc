#include "my_application.h"

#include <errno.h>
#include <fcntl.h>
#include <flutter_linux/flutter_linux.h>
#include <gdk/gdkx.h>
#include <sys/stat.h>
#include <unistd.h>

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
// An icon is small: the bundled one is 64x64 in about a kilobyte, and GTK puts
// none wider or taller than 511 pixels on an X11 window anyway. These bounds
// leave room for any real icon but keep a broken or hostile file from costing
// more than a few MiB: a 1024x1024 image decodes to 4 MiB, where a
// half-megabyte PNG that declares 20000x20000 pixels decodes to gigabytes.
constexpr off_t kMaxIconFileBytes = 4 * 1024 * 1024;
constexpr int kMaxIconSide = 1024;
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

static bool is_icon_sized_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size <= kMaxIconFileBytes;
}

// Called once the loader knows the image's size, before it decodes a pixel.
static void refuse_oversized_icon(GdkPixbufLoader* loader, int width, int height,
                                  gpointer refused) {
  if (width <= kMaxIconSide && height <= kMaxIconSide) return;
  *static_cast<bool*>(refused) = true;
  // No size at all makes the loader stop without decoding.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Sets the window icon from the image at `path` when it is a regular file of
// icon size. Anything else is not even opened (stat looks first): opening a
// FIFO would wait for a writer that may never come, and the window with it.
// A missing file is the usual case of no icon and says nothing; a refused one
// says no more than a debug message, and leaves the window without an icon.
static void set_icon_from_file(GtkWindow* window, const gchar* path) {
  struct stat info;
  if (stat(path, &info) != 0) return;
  if (!is_icon_sized_file(info)) {
    g_debug("Ignoring %s: not a regular file of at most %lld bytes", path,
            static_cast<long long>(kMaxIconFileBytes));
    return;
  }
  // Without blocking, and checked again on the descriptor, in case the file
  // was replaced since the look above.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    g_warning("Failed to load the window icon %s: %s", path, g_strerror(errno));
    return;
  }
  if (fstat(fd, &info) != 0 || !is_icon_sized_file(info)) {
    close(fd);
    g_debug("Ignoring %s: not a regular file of at most %lld bytes", path,
            static_cast<long long>(kMaxIconFileBytes));
    return;
  }

  ScopedObject<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool oversized = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuse_oversized_icon), &oversized);
  ScopedError error;
  bool loaded = true;
  guchar chunk[16 * 1024];
  // No more than the size checked above, even if the file grows meanwhile.
  for (off_t left = info.st_size; left > 0 && loaded;) {
    ssize_t n = read(fd, chunk, MIN(sizeof chunk, static_cast<size_t>(left)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int read_errno = errno;
      g_set_error_literal(error.out(), G_FILE_ERROR, g_file_error_from_errno(read_errno),
                          g_strerror(read_errno));
      loaded = false;
    } else if (n == 0) {
      break;
    } else {
      left -= n;
      loaded = gdk_pixbuf_loader_write(loader.get(), chunk, static_cast<gsize>(n), error.out());
    }
  }
  close(fd);
  // Ends the loader also after a failure; it may then have ended already.
  if (loaded)
    loaded = gdk_pixbuf_loader_close(loader.get(), error.out());
  else
    gdk_pixbuf_loader_close(loader.get(), nullptr);

  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (oversized) {
    g_debug("Ignoring %s: larger than %dx%d pixels", path, kMaxIconSide, kMaxIconSide);
  } else if (pixbuf == nullptr) {
    g_warning("Failed to load the window icon %s: %s", path,
              error.get() != nullptr ? error.get()->message : "no image");
  } else {
    gtk_window_set_icon(window, pixbuf);
  }
}

static void set_icon_beside_executable(GtkWindow* window) {
  // The resolved executable, so a program started through a symbolic link
  // still finds the icon installed beside it.
  ScopedString executable(g_file_read_link(kExecutableLink, nullptr));
  if (executable.get() == nullptr) return;
  ScopedString folder(g_path_get_dirname(executable.get()));
  ScopedString icon_path(g_build_filename(folder.get(), kIconFileName, nullptr));
  set_icon_from_file(window, icon_path.get());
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
