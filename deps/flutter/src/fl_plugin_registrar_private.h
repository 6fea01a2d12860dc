#ifndef FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_PRIVATE_H_
#define FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_PRIVATE_H_

#include "flutter_linux/fl_plugin_registrar.h"

G_BEGIN_DECLS

// A registrar for plugin `name` served by `view`. It does not keep the view
// alive: a view owns the plugins registered with it, not the other way round.
G_GNUC_INTERNAL
FlPluginRegistrar* fl_plugin_registrar_new(FlView* view, const gchar* name);

G_END_DECLS

#endif  // FLUTTER_LINUX_FL_PLUGIN_REGISTRAR_PRIVATE_H_
