// A registration that fails: the application's object path on the session
// bus is already taken in this process, so g_application_register refuses.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <vector>

#include "my_application.h"

namespace {

struct LoggedMessage {
  std::string domain;
  GLogLevelFlags level;
  std::string message;
};
std::vector<LoggedMessage> logged;

// A structured log writer that drops debug and info messages and keeps every other message with
// its GLIB_DOMAIN and MESSAGE fields. A message without GLIB_DOMAIN keeps an empty domain.
GLogWriterOutput record_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                            gpointer) {
  if (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) return G_LOG_WRITER_HANDLED;
  LoggedMessage entry{"", level, ""};
  for (gsize i = 0; i < n_fields; ++i) {
    std::string key = fields[i].key;
    const char* value = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") entry.domain = value;
    if (key == "MESSAGE") entry.message = value;
  }
  logged.push_back(entry);
  return G_LOG_WRITER_HANDLED;
}

void count_activation(GApplication*, gpointer count) { ++*static_cast<int*>(count); }

// Only the interface name is needed: the object occupies the path without any methods.
const gchar kApplicationInterfaceXml[] = "<node><interface name='org.gtk.Application'/></node>";

TEST(RegistrationFailureTest, WarnsExitsWithOneAndOpensNoWindow) {
  g_log_set_writer_func(record_log, nullptr, nullptr);
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // g_test_dbus_up points the session bus address at this private bus, so both the connection
  // below and the application's registration use it.
  g_test_dbus_up(bus);
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);

  MyApplication* app = my_application_new();
  int activations = 0;
  g_signal_connect(app, "activate", G_CALLBACK(count_activation), &activations);

  // Take the application's object path before it registers.
  gchar* object_path =
      g_strconcat("/", g_application_get_application_id(G_APPLICATION(app)), nullptr);
  // For the identifier dev.tessarine.app, this turns /dev.tessarine.app into /dev/tessarine/app.
  g_strdelimit(object_path, ".", '/');
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kApplicationInterfaceXml, nullptr);
  GDBusInterfaceVTable vtable = {};
  // With an object already registered at that path on this connection, the application's own
  // export there fails.
  guint taken = g_dbus_connection_register_object(connection, object_path, node->interfaces[0],
                                                  &vtable, nullptr, nullptr, nullptr);
  ASSERT_NE(taken, 0u);

  // The shell parses no option, so this argument reaches only the Dart argument list.
  char arg0[] = "appshell", arg1[] = "--some-option";
  char* argv[] = {arg0, arg1, nullptr};
  int status = g_application_run(G_APPLICATION(app), 2, argv);

  // local_command_line sets status 1 and returns before it calls g_application_activate, so no
  // activate signal runs and no window opens.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(activations, 0);
  EXPECT_EQ(gtk_application_get_windows(GTK_APPLICATION(app)), nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].domain, "");
  // The mask strips flags such as G_LOG_FLAG_FATAL, so only the level itself is compared.
  EXPECT_EQ(logged[0].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_WARNING);
  const std::string prefix = "Failed to register: ";
  EXPECT_EQ(logged[0].message.compare(0, prefix.size(), prefix), 0) << logged[0].message;
  // The error's own message follows: it names the object path in use.
  EXPECT_NE(logged[0].message.find(object_path), std::string::npos) << logged[0].message;

  // Teardown runs in reverse order of setup, with the bus last.
  g_object_unref(app);
  g_dbus_connection_unregister_object(connection, taken);
  g_dbus_node_info_unref(node);
  g_free(object_path);
  g_object_unref(connection);
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
