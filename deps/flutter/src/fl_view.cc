/*
 * Implements FlView as a GtkDrawingArea that paints a cached ARGB32 surface filled with the
 * background colour, and as the plugin registry that makes a registrar per request. Realizing
 * schedules one idle callback that renders the first frame and emits "first-frame"; unrealizing or
 * disposing cancels it if it is still pending. Draws reuse the cached frame while its size matches
 * the allocation and re-render otherwise. Setting the colour discards the frame so the next draw
 * repaints.
 */
#include "flutter_linux/fl_view.h"

#include "fl_plugin_registrar_private.h"
#include "flutter_linux/fl_plugin_registry.h"

// This embedder has no Dart runtime: a frame holds the view's background, the
// layer the Dart content would be composited onto. The first frame is
// rendered off-screen from the main loop as soon as the view is realized, so
// it exists before the window is shown; later frames are rendered when the
// widget is drawn at a new size or after the background colour changed.
struct _FlView {
  GtkDrawingArea parent_instance;

  // Strong reference taken in fl_view_new and dropped in dispose.
  FlDartProject* project;
  GdkRGBA background_color;

  // Owned surface; NULL before the first render and after each colour change or dispose.
  cairo_surface_t* frame;
  // Non-zero only while the first-frame idle source is pending, so realize cannot schedule it
  // twice.
  guint first_frame_source_id;
  // Stays TRUE once set, so a later re-realize never renders or emits "first-frame" again.
  gboolean first_frame_rendered;
};

enum { SIGNAL_FIRST_FRAME, LAST_SIGNAL };
static guint fl_view_signals[LAST_SIGNAL];

static void fl_view_plugin_registry_iface_init(FlPluginRegistryInterface* iface);

G_DEFINE_TYPE_WITH_CODE(FlView, fl_view, GTK_TYPE_DRAWING_AREA,
                        G_IMPLEMENT_INTERFACE(fl_plugin_registry_get_type(),
                                              fl_view_plugin_registry_iface_init))

static FlPluginRegistrar* fl_view_get_registrar_for_plugin(FlPluginRegistry* registry,
                                                           const gchar* name) {
  // Each call makes a new registrar holding only a weak link to this view; the caller owns the
  // returned reference.
  return fl_plugin_registrar_new(FL_VIEW(registry), name);
}

static void fl_view_plugin_registry_iface_init(FlPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = fl_view_get_registrar_for_plugin;
}

static void discard_frame(FlView* self) {
  if (self->frame != nullptr) {
    cairo_surface_destroy(self->frame);
    self->frame = nullptr;
  }
}

// True when the last frame was rendered for the current size and colour.
static gboolean frame_is_current(FlView* self) {
  GtkWidget* widget = GTK_WIDGET(self);
  // Both here and in render_frame a zero allocation is raised to 1, because a surface is made at
  // least 1x1. For example, an unallocated 0x0 widget compares as 1x1 against a 1x1 frame and
  // counts as current.
  return self->frame != nullptr &&
         cairo_image_surface_get_width(self->frame) ==
             MAX(gtk_widget_get_allocated_width(widget), 1) &&
         cairo_image_surface_get_height(self->frame) ==
             MAX(gtk_widget_get_allocated_height(widget), 1);
}

static void render_frame(FlView* self) {
  GtkWidget* widget = GTK_WIDGET(self);
  cairo_surface_t* frame = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, MAX(gtk_widget_get_allocated_width(widget), 1),
      MAX(gtk_widget_get_allocated_height(widget), 1));
  cairo_t* cr = cairo_create(frame);
  gdk_cairo_set_source_rgba(cr, &self->background_color);
  // SOURCE replaces the pixels, alpha included, so a translucent colour is stored as given rather
  // than blended.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);

  // The new frame is complete before the old one is destroyed, so self->frame is never left
  // pointing at freed memory.
  discard_frame(self);
  self->frame = frame;
}

// Runs from the default main context, on the main thread, so "first-frame"
// handlers may call GTK.
static gboolean render_first_frame_cb(gpointer user_data) {
  FlView* self = FL_VIEW(user_data);
  // The id is cleared first because returning G_SOURCE_REMOVE ends the source; a later
  // cancel_first_frame must not remove it again.
  self->first_frame_source_id = 0;
  render_frame(self);
  gtk_widget_queue_draw(GTK_WIDGET(self));
  self->first_frame_rendered = TRUE;
  // Emitted after the frame exists and the flag is set, so handlers see a rendered view.
  g_signal_emit(self, fl_view_signals[SIGNAL_FIRST_FRAME], 0);
  return G_SOURCE_REMOVE;
}

static void cancel_first_frame(FlView* self) {
  if (self->first_frame_source_id != 0) {
    g_source_remove(self->first_frame_source_id);
    self->first_frame_source_id = 0;
  }
}

static void fl_view_realize(GtkWidget* widget) {
  FlView* self = FL_VIEW(widget);
  GTK_WIDGET_CLASS(fl_view_parent_class)->realize(widget);
  if (!self->first_frame_rendered && self->first_frame_source_id == 0)
    self->first_frame_source_id = g_idle_add(render_first_frame_cb, self);
}

static void fl_view_unrealize(GtkWidget* widget) {
  cancel_first_frame(FL_VIEW(widget));
  GTK_WIDGET_CLASS(fl_view_parent_class)->unrealize(widget);
}

static gboolean fl_view_draw(GtkWidget* widget, cairo_t* cr) {
  FlView* self = FL_VIEW(widget);
  // Re-renders only when the allocation changed or the frame was discarded, as by a colour change.
  if (!frame_is_current(self)) render_frame(self);
  cairo_set_source_surface(cr, self->frame, 0, 0);
  // SOURCE copies the frame over whatever the target held, transparency included.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return TRUE;
}

static void fl_view_dispose(GObject* object) {
  FlView* self = FL_VIEW(object);
  // Cancelling first keeps the idle callback from running on a view whose project and frame are
  // being released.
  cancel_first_frame(self);
  g_clear_object(&self->project);
  discard_frame(self);
  G_OBJECT_CLASS(fl_view_parent_class)->dispose(object);
}

static void fl_view_class_init(FlViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_view_dispose;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->realize = fl_view_realize;
  widget_class->unrealize = fl_view_unrealize;
  widget_class->draw = fl_view_draw;

  // No class handler, no return value and no arguments; RUN_LAST has nothing of its own to run.
  fl_view_signals[SIGNAL_FIRST_FRAME] =
      g_signal_new("first-frame", fl_view_get_type(), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 0);
}

static void fl_view_init(FlView* self) {
  // Opaque black until fl_view_set_background_color replaces it.
  self->background_color = GdkRGBA{0.0, 0.0, 0.0, 1.0};
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

FlView* fl_view_new(FlDartProject* project) {
  g_return_val_if_fail(FL_IS_DART_PROJECT(project), nullptr);
  FlView* self = FL_VIEW(g_object_new(fl_view_get_type(), nullptr));
  // The view takes its own reference, released in dispose.
  self->project = FL_DART_PROJECT(g_object_ref(project));
  return self;
}

void fl_view_set_background_color(FlView* self, const GdkRGBA* color) {
  g_return_if_fail(FL_IS_VIEW(self));
  g_return_if_fail(color != nullptr);
  self->background_color = *color;
  // Dropping the frame makes frame_is_current false, so the draw queued next re-renders with the
  // new colour.
  discard_frame(self);
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

FlDartProject* fl_view_get_dart_project(FlView* self) {
  g_return_val_if_fail(FL_IS_VIEW(self), nullptr);
  return self->project;
}
