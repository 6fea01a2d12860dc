/*
 * Registers the application's native plugins with a Flutter plugin registry. For each plugin in
 * turn, it asks the registry for a registrar under the plugin's name and passes that registrar to
 * the plugin's registration function. Each registrar is held by a ScopedObject declared in the one
 * function scope, so every reference taken stays alive until the function ends. The references are
 * then dropped in the reverse order of the fetches. The Sentry plugin's registration function is
 * defined here with an empty body.
 */
#include "generated_plugin_registrant.h"

#include <flutter_plugins/plugin_registrations.h>

#include "scoped_owner.h"

// The crash-reporting plugin has no native side to register: the shell only
// asks the registry for its registrar and gives that back.
extern "C" void sentry_flutter_plugin_register_with_registrar(
    FlPluginRegistrar* /*registrar*/) {}

void fl_register_plugins(FlPluginRegistry* registry) {
  // Every registrar stays alive until all nine plugins are registered; the
  // owners release them newest first, also when a registration throws.
  ScopedObject<FlPluginRegistrar> desktop_drop_registrar(
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "DesktopDropPlugin"));
  // get() lends the pointer without giving up ownership; a null registrar reaches the plugin
  // unchanged and is never unreferenced.
  desktop_drop_plugin_register_with_registrar(desktop_drop_registrar.get());

  // If this fetch throws, only the DesktopDrop owner exists yet, and it releases its registrar
  // while the exception unwinds.
  ScopedObject<FlPluginRegistrar> flutter_secure_storage_linux_registrar(
      fl_plugin_registry_get_registrar_for_plugin(
          registry, "FlutterSecureStorageLinuxPlugin"));
  flutter_secure_storage_linux_plugin_register_with_registrar(
      flutter_secure_storage_linux_registrar.get());

  ScopedObject<FlPluginRegistrar> media_kit_libs_linux_registrar(
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "MediaKitLibsLinuxPlugin"));
  media_kit_libs_linux_plugin_register_with_registrar(
      media_kit_libs_linux_registrar.get());

  ScopedObject<FlPluginRegistrar> media_kit_video_registrar(
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "MediaKitVideoPlugin"));
  media_kit_video_plugin_register_with_registrar(
      media_kit_video_registrar.get());

  ScopedObject<FlPluginRegistrar> screen_retriever_registrar(
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "ScreenRetrieverPlugin"));
  screen_retriever_plugin_register_with_registrar(
      screen_retriever_registrar.get());

  ScopedObject<FlPluginRegistrar> sentry_flutter_registrar(
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "SentryFlutterPlugin"));
  // Called like every other registration although its body is empty, so the registry still sees a
  // fetch for this name.
  sentry_flutter_plugin_register_with_registrar(
      sentry_flutter_registrar.get());

  ScopedObject<FlPluginRegistrar> url_launcher_registrar(
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "UrlLauncherPlugin"));
  url_launcher_plugin_register_with_registrar(url_launcher_registrar.get());

  ScopedObject<FlPluginRegistrar> volume_controller_registrar(
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "VolumeControllerPlugin"));
  volume_controller_plugin_register_with_registrar(
      volume_controller_registrar.get());

  // The last owner declared, so its registrar is the first one released when the function ends.
  ScopedObject<FlPluginRegistrar> window_manager_registrar(
      fl_plugin_registry_get_registrar_for_plugin(registry,
                                                  "WindowManagerPlugin"));
  window_manager_plugin_register_with_registrar(
      window_manager_registrar.get());
}
