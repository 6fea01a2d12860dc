#ifndef SHELL_GENERATED_PLUGIN_REGISTRANT_H_
#define SHELL_GENERATED_PLUGIN_REGISTRANT_H_

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

// Registers the application's plugins with `registry`, in the order of the
// plugin list in deps/plugins/CMakeLists.txt.
void fl_register_plugins(FlPluginRegistry* registry);

G_END_DECLS

#endif  // SHELL_GENERATED_PLUGIN_REGISTRANT_H_
