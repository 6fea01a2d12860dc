// FlView on the X display the test runs under.
#include <gtest/gtest.h>

#include <flutter_linux/flutter_linux.h>

namespace {

class ViewTest : public ::testing::Test {
 protected:
  // gtk_init_check returns false instead of aborting when no display can be opened, so a missing
  // display fails the whole suite here.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // A view whose project only the view holds, as the shell leaves it.
  static FlView* NewView() {
    FlDartProject* project = fl_dart_project_new();
    FlView* view = fl_view_new(project);
    // After this unref, the project lives only as long as the view's own reference to it.
    g_object_unref(project);
    return view;
  }

  // Runs everything that is ready on the main loop, without blocking.
  static void DrainMainLoop() {
    // FALSE keeps each iteration from blocking, and the loop ends only when an iteration
    // dispatches nothing, so sources queued by dispatched callbacks run too.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

// Records the first-frame signal: how many times it fired and, at the latest emission, whether it
// came on the thread owning the default main context and whether the view was already realized.
struct FirstFrames {
  int count = 0;
  bool on_main_thread = false;
  bool realized = false;
};

void count_first_frame(FlView* view, gpointer data) {
  auto* seen = static_cast<FirstFrames*>(data);
  ++seen->count;
  seen->on_main_thread = g_main_context_is_owner(g_main_context_default());
  seen->realized = gtk_widget_get_realized(GTK_WIDGET(view));
}

TEST_F(ViewTest, FirstFrameOnceFromTheMainLoopAfterRealization) {
  FlView* view = NewView();
  FirstFrames seen;
  g_signal_connect(view, "first-frame", G_CALLBACK(count_first_frame), &seen);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Adding the shown view to a window that is not yet realized must not give a frame, even after
  // every pending source has run.
  DrainMainLoop();
  EXPECT_EQ(seen.count, 0) << "no frame before the view is realized";

  gtk_widget_realize(GTK_WIDGET(view));
  // Realizing queues the first frame but must not emit it synchronously; it only arrives once the
  // main loop is drained.
  EXPECT_EQ(seen.count, 0) << "the frame comes from the main loop";
  DrainMainLoop();
  EXPECT_EQ(seen.count, 1);
  EXPECT_TRUE(seen.on_main_thread);
  EXPECT_TRUE(seen.realized);
  // The window never had to be shown for it.
  EXPECT_FALSE(gtk_widget_get_visible(window));

  // Showing, resizing and recolouring render new frames but no new signal.
  gtk_window_resize(GTK_WINDOW(window), 300, 200);
  gtk_widget_show(window);
  GdkRGBA red = {1, 0, 0, 1};
  fl_view_set_background_color(view, &red);
  DrainMainLoop();
  EXPECT_EQ(seen.count, 1);
  gtk_widget_destroy(window);
}

TEST_F(ViewTest, DestroyedBeforeItsFirstFrameEmitsNothing) {
  FlView* view = NewView();
  FirstFrames seen;
  g_signal_connect(view, "first-frame", G_CALLBACK(count_first_frame), &seen);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_realize(GTK_WIDGET(view));
  // The window is destroyed after realization but before the main loop runs, so any emission still
  // pending must be dropped with the view.
  gtk_widget_destroy(window);
  DrainMainLoop();
  EXPECT_EQ(seen.count, 0);
}

// Counts the pixels of a rendered widget that are not `expected` (opaque).
int PixelsOtherThan(GdkPixbuf* pixbuf, guchar r, guchar g, guchar b) {
  // Each row is found through the rowstride, which may be wider than width times channels. Only
  // the first three bytes of a pixel are compared, so any alpha channel is ignored.
  int others = 0;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    const guchar* row = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guchar* p = row + x * channels;
      if (p[0] != r || p[1] != g || p[2] != b) ++others;
    }
  }
  return others;
}

TEST_F(ViewTest, PaintsItsBackgroundColour) {
  struct Case {
    const char* color;
    guchar r, g, b;
  };
  for (const Case& c :
       {Case{nullptr, 0, 0, 0}, Case{"#000000", 0, 0, 0}, Case{"#ff8000", 255, 128, 0}}) {
    FlView* view = NewView();
    if (c.color != nullptr) {
      GdkRGBA color;
      ASSERT_TRUE(gdk_rgba_parse(&color, c.color));
      fl_view_set_background_color(view, &color);
    }
    GtkWidget* offscreen = gtk_offscreen_window_new();
    // The size request is what the rendered pixbuf is later checked against: 64 by 48 pixels.
    gtk_widget_set_size_request(GTK_WIDGET(view), 64, 48);
    gtk_container_add(GTK_CONTAINER(offscreen), GTK_WIDGET(view));
    gtk_widget_show_all(offscreen);
    DrainMainLoop();

    GdkPixbuf* pixbuf = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(offscreen));
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 48);
    EXPECT_EQ(PixelsOtherThan(pixbuf, c.r, c.g, c.b), 0)
        << (c.color != nullptr ? c.color : "default");
    g_object_unref(pixbuf);
    gtk_widget_destroy(offscreen);
  }
}

TEST_F(ViewTest, KeepsItsProjectUntilItGoes) {
  FlDartProject* project = fl_dart_project_new();
  // Cleared when the project is finalized.
  FlDartProject* alive = project;
  g_object_add_weak_pointer(G_OBJECT(project), reinterpret_cast<gpointer*>(&alive));
  gchar* argv[] = {const_cast<gchar*>("--kept"), nullptr};
  fl_dart_project_set_dart_entrypoint_arguments(project, argv);
  // ref_sink takes the new widget's floating reference, so the test owns the view and its final
  // unref finalizes it.
  FlView* view = FL_VIEW(g_object_ref_sink(fl_view_new(project)));
  g_object_unref(project);

  ASSERT_EQ(alive, project) << "the view holds no reference to its project";
  ASSERT_EQ(fl_view_get_dart_project(view), project);
  EXPECT_STREQ(fl_dart_project_get_dart_entrypoint_arguments(project)[0], "--kept");
  g_object_unref(view);
  // Finalizing the view must drop the view's reference to the project, which finalizes the project
  // and sets alive to null.
  EXPECT_EQ(alive, nullptr) << "the view leaks its project";
}

TEST_F(ViewTest, HandsOutANewRegistrarPerRequest) {
  // Sinking the floating reference makes the test's unref further down the one that finalizes the
  // view.
  FlView* view = FL_VIEW(g_object_ref_sink(NewView()));

  FlPluginRegistrar* first =
      fl_plugin_registry_get_registrar_for_plugin(FL_PLUGIN_REGISTRY(view), "OnePlugin");
  FlPluginRegistrar* second =
      fl_plugin_registry_get_registrar_for_plugin(FL_PLUGIN_REGISTRY(view), "OnePlugin");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Two requests for the same plugin name must yield two distinct registrars, not one cached
  // object.
  EXPECT_NE(first, second);
  // The caller's reference is the only one.
  EXPECT_EQ(G_OBJECT(first)->ref_count, 1u);
  EXPECT_EQ(fl_plugin_registrar_get_view(first), view);
  EXPECT_STREQ(fl_plugin_registrar_get_plugin_name(first), "OnePlugin");

  // A registrar does not keep its view alive, and forgets it when it goes.
  g_object_unref(view);
  // The registrar does not keep the view alive, and once the view is finalized it must report null
  // instead of a stale pointer.
  EXPECT_EQ(fl_plugin_registrar_get_view(first), nullptr);
  g_object_unref(first);
  g_object_unref(second);
}

}  // namespace
