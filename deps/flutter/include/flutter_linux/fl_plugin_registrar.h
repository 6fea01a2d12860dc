#ifndef FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_H_
#define FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_H_

#include <glib-object.h>

G_BEGIN_DECLS

typedef struct _FlView FlView;

// What a plugin receives at registration: its link to the view it serves.
G_DECLARE_FINAL_TYPE(FlPluginRegistrar, fl_plugin_registrar, FL, PLUGIN_REGISTRAR, GObject)

// The view the plugin was registered with, or NULL once that view is gone
// (or for a registrar that belongs to no view).
FlView* fl_plugin_registrar_get_view(FlPluginRegistrar* registrar);

// The plugin name the registrar was made for; NULL when it was made without
// one.
const gchar* fl_plugin_registrar_get_plugin_name(FlPluginRegistrar* registrar);

G_END_DECLS

#endif  // FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_H_
