#ifndef FLUTTER_LINUX_FL_VIEW_H_
#define FLUTTER_LINUX_FL_VIEW_H_

#include <gtk/gtk.h>

#include "fl_dart_project.h"

G_BEGIN_DECLS

// The widget that shows the frames of a Dart project. It implements
// FlPluginRegistry. Signal "first-frame" (no arguments): emitted once, on the
// main thread, when the view has rendered its first frame; the view need not
// be on screen for that.
G_DECLARE_FINAL_TYPE(FlView, fl_view, FL, VIEW, GtkDrawingArea)

// The view keeps its own reference to `project`.
FlView* fl_view_new(FlDartProject* project);

// The colour behind the Dart content; opaque black until set.
void fl_view_set_background_color(FlView* view, const GdkRGBA* color);

// The project the view runs.
FlDartProject* fl_view_get_dart_project(FlView* view);

G_END_DECLS

#endif  // FLUTTER_LINUX_FL_VIEW_H_
