#ifndef FLUTTER_LINUX_FL_DART_PROJECT_H_
#define FLUTTER_LINUX_FL_DART_PROJECT_H_

#include <glib-object.h>

G_BEGIN_DECLS

// The Dart application a view runs, and what its entry point receives.
G_DECLARE_FINAL_TYPE(FlDartProject, fl_dart_project, FL, DART_PROJECT, GObject)

FlDartProject* fl_dart_project_new(void);

// Keeps its own copy of the NULL-terminated vector `argv` (NULL is kept as
// NULL); the caller keeps ownership of `argv`.
void fl_dart_project_set_dart_entrypoint_arguments(FlDartProject* project, char** argv);

// The arguments the Dart entry point receives, owned by the project; NULL
// until set.
gchar** fl_dart_project_get_dart_entrypoint_arguments(FlDartProject* project);

G_END_DECLS

#endif  // FLUTTER_LINUX_FL_DART_PROJECT_H_
