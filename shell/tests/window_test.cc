// The application object and its main window in this process, on the X
// display that the test runs under (no window manager): activation, the
// first frame, the window's size and title, the view's pixels, when the
// plugins are registered, and the arguments the Dart project receives.
#include <gtest/gtest.h>

#include <flutter_linux/flutter_linux.h>
#include <tsn_test/output_capture.h>

#include <string>
#include <vector>

#include "my_application.h"

namespace {

// Returns the first window in the application's window list, or nullptr when there is none; GTK
// owns the list, so nothing is freed here.
GtkWindow* main_window(GApplication* application) {
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  return windows != nullptr ? GTK_WINDOW(windows->data) : nullptr;
}

// Runs a fresh application with `args` and returns g_application_run's
// status; `on_activated` runs right after the shell's own activation.
int RunApplication(std::vector<std::string> args, GCallback on_activated, gpointer data) {
  // The pointers point into the strings of `args`, which is taken by value and so outlives the
  // run; the trailing nullptr ends argv the usual way.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  MyApplication* app = my_application_new();
  // Connecting after the shell's handler means the main window already exists when `on_activated`
  // runs.
  g_signal_connect_after(app, "activate", on_activated, data);
  // An empty `args` gives argc 0 and a null argv. The run returns only once the window is gone, so
  // every callback passed here ends by destroying it.
  int status = g_application_run(G_APPLICATION(app), static_cast<int>(args.size()),
                                 args.empty() ? nullptr : argv.data());
  g_object_unref(app);
  return status;
}

// Most defaults are the opposite of what the first test expects (visible and mapped true, focus
// false, non_black_pixels -1), so a callback that never runs fails the test instead of passing it.
struct WindowObservation {
  GtkWindow* window = nullptr;
  GtkWidget* view = nullptr;
  bool visible_after_activation = true;
  bool mapped_after_activation = true;
  bool focus_on_view = false;
  std::string title;
  bool has_titlebar = true;
  int first_frames = 0;  // emissions begun
  // Stays -1 if the window is never mapped; otherwise holds the number of first-frame emissions
  // already begun at map time.
  int first_frames_when_mapped = -1;
  bool visible_before_first_frame = true;  // before any handler ran
  bool visible_after_first_frame = false;  // after the shell's handler
  bool screenshot_taken = false;
  int window_width = 0, window_height = 0;
  int view_width = 0, view_height = 0;
  int pixels = 0, non_black_pixels = -1;
};

// Records the view's and the window's sizes, then counts every pixel and the non-black ones.
// Destroying the window at the end is what lets the run return.
gboolean take_screenshot(gpointer data) {
  auto* seen = static_cast<WindowObservation*>(data);
  GtkAllocation allocation;
  gtk_widget_get_allocation(seen->view, &allocation);
  seen->view_width = allocation.width;
  seen->view_height = allocation.height;
  GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(seen->window));
  seen->window_width = gdk_window_get_width(toplevel);
  seen->window_height = gdk_window_get_height(toplevel);

  // Read back from the X server what the view put on screen.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(seen->view), 0, 0,
                                               allocation.width, allocation.height);
  if (shot != nullptr) {
    seen->pixels = 0;
    seen->non_black_pixels = 0;
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
      // Rows are addressed by rowstride, which may exceed width times channels.
      const guchar* row = pixels + y * gdk_pixbuf_get_rowstride(shot);
      for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
        const guchar* p = row + x * channels;
        ++seen->pixels;
        // Only the colour channels are checked, so a fourth alpha channel never makes a pixel
        // count as non-black.
        if (p[0] != 0 || p[1] != 0 || p[2] != 0) ++seen->non_black_pixels;
      }
    }
    g_object_unref(shot);
  }
  seen->screenshot_taken = true;
  gtk_widget_destroy(GTK_WIDGET(seen->window));
  return G_SOURCE_REMOVE;
}

gboolean on_window_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* seen = static_cast<WindowObservation*>(data);
  // Once this paint has reached the X server.
  if (!seen->screenshot_taken) g_idle_add_full(G_PRIORITY_LOW, take_screenshot, seen, nullptr);
  // Setting the flag here keeps later draws from queuing a second screenshot.
  seen->screenshot_taken = true;
  return FALSE;
}

// Emission hooks run before the signal's handlers, the shell's included.
gboolean on_first_frame_emitted(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
  auto* seen = static_cast<WindowObservation*>(data);
  // The window is unknown until observe_window runs; returning TRUE keeps the hook installed,
  // where FALSE would remove it.
  if (seen->window == nullptr) return TRUE;
  // The post-increment records visibility for the first emission only; later emissions just raise
  // the count that the test expects to be 1.
  if (seen->first_frames++ == 0)
    seen->visible_before_first_frame = gtk_widget_get_visible(GTK_WIDGET(seen->window));
  return TRUE;
}

void on_first_frame(FlView*, gpointer data) {
  auto* seen = static_cast<WindowObservation*>(data);
  seen->visible_after_first_frame = gtk_widget_get_visible(GTK_WIDGET(seen->window));
}

void on_window_mapped(GtkWidget*, gpointer data) {
  auto* seen = static_cast<WindowObservation*>(data);
  seen->first_frames_when_mapped = seen->first_frames;
}

// ASSERT_ in a void function returns from this callback only; the fields then keep their failing
// defaults.
void observe_window(GApplication* application, gpointer data) {
  auto* seen = static_cast<WindowObservation*>(data);
  seen->window = main_window(application);
  ASSERT_NE(seen->window, nullptr);
  // The view is expected to be the window's single child.
  seen->view = gtk_bin_get_child(GTK_BIN(seen->window));
  ASSERT_TRUE(FL_IS_VIEW(seen->view));

  seen->visible_after_activation = gtk_widget_get_visible(GTK_WIDGET(seen->window));
  seen->mapped_after_activation = gtk_widget_get_mapped(GTK_WIDGET(seen->window));
  seen->focus_on_view = gtk_window_get_focus(seen->window) == seen->view;
  const gchar* title = gtk_window_get_title(seen->window);
  seen->title = title != nullptr ? title : "";
  seen->has_titlebar = gtk_window_get_titlebar(seen->window) != nullptr;

  // These handlers observe what happens later in the main loop, after activation has returned.
  g_signal_connect(seen->view, "first-frame", G_CALLBACK(on_first_frame), seen);
  g_signal_connect(seen->window, "map", G_CALLBACK(on_window_mapped), seen);
  g_signal_connect_after(seen->window, "draw", G_CALLBACK(on_window_drawn), seen);
}

TEST(MainWindowTest, HiddenUntilTheFirstFrameThenShownBlackAtItsDefaultSize) {
  WindowObservation seen;
  // Holding a class reference registers FlView's signals, so the lookup below finds "first-frame"
  // before any view exists.
  gpointer view_class = g_type_class_ref(fl_view_get_type());
  guint first_frame = g_signal_lookup("first-frame", fl_view_get_type());
  // Detail 0 makes the hook fire for "first-frame" on every FlView instance.
  gulong hook = g_signal_add_emission_hook(first_frame, 0, on_first_frame_emitted, &seen, nullptr);
  EXPECT_EQ(RunApplication({"appshell"}, G_CALLBACK(observe_window), &seen), 0);
  // The hook holds a pointer to the stack variable `seen`, so it is removed before `seen` goes
  // away.
  g_signal_remove_emission_hook(first_frame, hook);
  g_type_class_unref(view_class);

  EXPECT_FALSE(seen.visible_after_activation);
  EXPECT_FALSE(seen.mapped_after_activation);
  EXPECT_EQ(seen.first_frames, 1);
  EXPECT_FALSE(seen.visible_before_first_frame);
  EXPECT_TRUE(seen.visible_after_first_frame);
  // A value of 1 means the window was mapped only after the first-frame emission had begun.
  EXPECT_EQ(seen.first_frames_when_mapped, 1);
  EXPECT_TRUE(seen.focus_on_view);

  // No window manager here: a plain title, no header bar.
  EXPECT_EQ(seen.title, "Tessarine");
  EXPECT_FALSE(seen.has_titlebar);
  // Window and view share 1280x720, so the view fills the whole window.
  EXPECT_EQ(seen.window_width, 1280);
  EXPECT_EQ(seen.window_height, 720);
  EXPECT_EQ(seen.view_width, 1280);
  EXPECT_EQ(seen.view_height, 720);

  // 1280 * 720 = 921600 pixels, all of which must be black.
  EXPECT_EQ(seen.pixels, 1280 * 720);
  EXPECT_EQ(seen.non_black_pixels, 0);
}

// What the first plugin sees when the shell registers it. This definition
// takes the place of the plugin library's own in this test program.
struct PluginRegistrationSeen {
  // view_focused starts true so that a registration that never happens cannot pass the check that
  // it is false.
  int registrations = 0;
  GtkWidget* view = nullptr;
  bool view_realized = false;
  bool view_focused = true;
};
// A global, because the registration function receives no user data through which to reach the
// test.
PluginRegistrationSeen plugin_registration_seen;

}  // namespace

// Defined with C linkage under the plugin's own registration name, so the shell's registration
// call lands here.
extern "C" void desktop_drop_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
  PluginRegistrationSeen& seen = plugin_registration_seen;
  ++seen.registrations;
  seen.view = GTK_WIDGET(fl_plugin_registrar_get_view(registrar));
  // Realization and focus are sampled at the moment of registration, not later.
  seen.view_realized = gtk_widget_get_realized(seen.view);
  seen.view_focused =
      gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(seen.view))) == seen.view;
}

namespace {

// Records whether the plugin was handed the main window's view, then closes
// the window.
void check_registrar_view_and_close(GApplication* application, gpointer same_view) {
  GtkWindow* window = main_window(application);
  ASSERT_NE(window, nullptr);
  *static_cast<bool*>(same_view) =
      plugin_registration_seen.view == gtk_bin_get_child(GTK_BIN(window));
  gtk_widget_destroy(GTK_WIDGET(window));
}

TEST(MainWindowTest, PluginsAreRegisteredOnceWithTheRealizedViewBeforeItTakesFocus) {
  // Resets the global so that counts from an earlier run in the same process cannot leak in.
  plugin_registration_seen = PluginRegistrationSeen();
  bool same_view = false;
  EXPECT_EQ(RunApplication({"appshell"}, G_CALLBACK(check_registrar_view_and_close), &same_view),
            0);

  EXPECT_EQ(plugin_registration_seen.registrations, 1);
  EXPECT_TRUE(same_view);
  EXPECT_TRUE(plugin_registration_seen.view_realized);
  EXPECT_FALSE(plugin_registration_seen.view_focused);
}

struct ArgumentsSeen {
  bool activated = false;
  // Starts true, so the false expectation fails unless the callback actually read a non-null
  // vector.
  bool vector_is_null = true;
  std::vector<std::string> arguments;
};

void read_arguments_and_close(GApplication* application, gpointer data) {
  auto* seen = static_cast<ArgumentsSeen*>(data);
  seen->activated = true;
  GtkWindow* window = main_window(application);
  ASSERT_NE(window, nullptr);
  FlDartProject* project = fl_view_get_dart_project(FL_VIEW(gtk_bin_get_child(GTK_BIN(window))));
  gchar** arguments = fl_dart_project_get_dart_entrypoint_arguments(project);
  seen->vector_is_null = arguments == nullptr;
  // The null check lets a missing vector give an empty list instead of a crash.
  for (gchar** arg = arguments; arg != nullptr && *arg != nullptr; ++arg)
    seen->arguments.push_back(*arg);
  gtk_widget_destroy(GTK_WIDGET(window));
}

// Each parameter is the whole argv, program name included.
class ArgumentsTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ArgumentsTest, EverythingAfterTheProgramNameReachesTheDartEntryPoint) {
  const std::vector<std::string>& argv = GetParam();
  ArgumentsSeen seen;
  // Everything the process writes to standard output and error meanwhile.
  tsn_test::OutputCapture capture(tsn_test::OutputCapture::Streams::kStdoutAndStderr);
  int status = RunApplication(argv, G_CALLBACK(read_arguments_and_close), &seen);
  std::string output = capture.finish();

  EXPECT_EQ(status, 0);
  // Options such as "--help" or "--version" must reach Dart without the process printing anything.
  EXPECT_EQ(output, "");
  ASSERT_TRUE(seen.activated);
  EXPECT_FALSE(seen.vector_is_null);
  std::vector<std::string> expected;
  // The program name is dropped; an empty argv expects no arguments.
  if (!argv.empty()) expected.assign(argv.begin() + 1, argv.end());
  EXPECT_EQ(seen.arguments, expected);
}

// Cases: no argv at all, the name alone, a help flag, and a mix of option-like strings, "--", an
// empty string and text with a newline and non-ASCII bytes, all of which must arrive unchanged.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ArgumentsTest,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"appshell"},
                      std::vector<std::string>{"appshell", "--help"},
                      std::vector<std::string>{"appshell", "--gapplication-service", "--version",
                                               "-h", "--", "a file.txt", "", "--display=:99",
                                               "zweite Zeile\né"}));

TEST(ApplicationLifecycleTest, DisposingTwiceFreesTheArgumentsOnce) {
  MyApplication* app = my_application_new();
  bool finalized = false;
  // Object data goes at finalization, after every dispose.
  g_object_set_data_full(G_OBJECT(app), "finalized", &finalized,
                         [](gpointer flag) { *static_cast<bool*>(flag) = true; });
  ArgumentsSeen seen;
  char arg0[] = "appshell", arg1[] = "--kept";
  char* argv[] = {arg0, arg1, nullptr};
  g_signal_connect_after(app, "activate", G_CALLBACK(read_arguments_and_close), &seen);
  ASSERT_EQ(g_application_run(G_APPLICATION(app), 2, argv), 0);
  ASSERT_EQ(seen.arguments, std::vector<std::string>{"--kept"});

  // A second dispose must neither free the stored arguments again nor finalize the object.
  g_object_run_dispose(G_OBJECT(app));
  g_object_run_dispose(G_OBJECT(app));
  EXPECT_FALSE(finalized);
  g_object_unref(app);
  // Only dropping the last reference finalizes the object.
  EXPECT_TRUE(finalized);
}

}  // namespace
