/*
 * Declares the registration entry points of eight plugin libraries with C linkage, through
 * G_BEGIN_DECLS and G_END_DECLS. Each function takes the FlPluginRegistrar that a plugin registry
 * hands out for its plugin. A caller includes this header and calls each function with its own
 * registrar.
 */
#ifndef FLUTTER_PLUGINS_PLUGIN_REGISTRATIONS_H_
#define FLUTTER_PLUGINS_PLUGIN_REGISTRATIONS_H_

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

// The registration functions of the plugin libraries, one library each.
void desktop_drop_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void flutter_secure_storage_linux_plugin_register_with_registrar(
    FlPluginRegistrar* registrar);
void media_kit_libs_linux_plugin_register_with_registrar(
    FlPluginRegistrar* registrar);
void media_kit_video_plugin_register_with_registrar(
    FlPluginRegistrar* registrar);
void screen_retriever_plugin_register_with_registrar(
    FlPluginRegistrar* registrar);
void url_launcher_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void volume_controller_plugin_register_with_registrar(
    FlPluginRegistrar* registrar);
void window_manager_plugin_register_with_registrar(
    FlPluginRegistrar* registrar);

G_END_DECLS

#endif  // FLUTTER_PLUGINS_PLUGIN_REGISTRATIONS_H_
