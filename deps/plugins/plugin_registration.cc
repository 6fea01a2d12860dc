// The native side of one plugin, built once per plugin library with
// PLUGIN_REGISTER_FUNCTION naming its registration function.
//
// A plugin's native side answers the method calls of its Dart side. The
// embedder here runs no Dart, so no call can ever arrive: registration has
// nothing to set up and keeps no reference to the registrar.
#include "flutter_plugins/plugin_registrations.h"

void PLUGIN_REGISTER_FUNCTION(FlPluginRegistrar* registrar) {
  g_return_if_fail(registrar == nullptr || FL_IS_PLUGIN_REGISTRAR(registrar));
}
