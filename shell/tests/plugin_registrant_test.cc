// fl_register_plugins against a registry that records what it is asked for,
// with recording definitions of the eight plugins' registration functions.
#include <gtest/gtest.h>

#include <flutter_plugins/plugin_registrations.h>

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "generated_plugin_registrant.h"
#include "scoped_owner.h"

namespace {

// The names in the order fl_register_plugins fetches them; the entry indices 0 to 8 used by the
// tests refer to this table.
const std::vector<std::string> kPluginNames = {
    "DesktopDropPlugin",   "FlutterSecureStorageLinuxPlugin", "MediaKitLibsLinuxPlugin",
    "MediaKitVideoPlugin", "ScreenRetrieverPlugin",           "SentryFlutterPlugin",
    "UrlLauncherPlugin",   "VolumeControllerPlugin",          "WindowManagerPlugin"};
// The one entry with no recording registration function: its fetch appears in the log, but no
// register event does.
const char kSentryPlugin[] = "SentryFlutterPlugin";

// How the recording registry answers a fetch: with a fresh registrar, with NULL, with another
// reference to the shared registrar, or by throwing.
enum class Answer { kNewRegistrar, kNull, kShared, kThrow };

struct Recording {
  // An ordered log of "fetch", "register" and "release" events, each followed by a plugin name.
  std::vector<std::string> events;
  std::map<std::string, Answer> answers;  // kNewRegistrar when absent
  // Set only by a test that uses kShared; TearDown drops the reference that test created.
  FlPluginRegistrar* shared = nullptr;
  // The registrar last returned under each name, so the tests can compare it with what the plugin
  // received.
  std::map<std::string, FlPluginRegistrar*> fetched;
  std::map<std::string, FlPluginRegistrar*> registered;
  // The registration of the plugin with this name throws after recording; an empty string matches
  // no plugin.
  std::string throw_in_registration_of;
};
// Global so that the C registration functions and the registry callback can reach the current
// test's recording. It points at the fixture only between SetUp and TearDown.
Recording* recording = nullptr;

// A weak-reference callback that runs when a fresh registrar loses its last reference. It logs the
// release and frees the name string allocated at the fetch.
void record_release(gpointer name, GObject*) {
  recording->events.push_back("release " + *static_cast<std::string*>(name));
  delete static_cast<std::string*>(name);
}

// The event and the registrar are recorded before the throw, so a failing registration still shows
// up in the log.
void record_registration(const char* name, FlPluginRegistrar* registrar) {
  recording->events.push_back(std::string("register ") + name);
  recording->registered[name] = registrar;
  if (recording->throw_in_registration_of == name) throw std::runtime_error("registration failed");
}

}  // namespace

extern "C" {
// Each of these definitions forwards its own plugin name; the Sentry plugin has none here, because
// the registrant defines it.
void desktop_drop_plugin_register_with_registrar(FlPluginRegistrar* r) {
  record_registration("DesktopDropPlugin", r);
}
void flutter_secure_storage_linux_plugin_register_with_registrar(FlPluginRegistrar* r) {
  record_registration("FlutterSecureStorageLinuxPlugin", r);
}
void media_kit_libs_linux_plugin_register_with_registrar(FlPluginRegistrar* r) {
  record_registration("MediaKitLibsLinuxPlugin", r);
}
void media_kit_video_plugin_register_with_registrar(FlPluginRegistrar* r) {
  record_registration("MediaKitVideoPlugin", r);
}
void screen_retriever_plugin_register_with_registrar(FlPluginRegistrar* r) {
  record_registration("ScreenRetrieverPlugin", r);
}
void url_launcher_plugin_register_with_registrar(FlPluginRegistrar* r) {
  record_registration("UrlLauncherPlugin", r);
}
void volume_controller_plugin_register_with_registrar(FlPluginRegistrar* r) {
  record_registration("VolumeControllerPlugin", r);
}
void window_manager_plugin_register_with_registrar(FlPluginRegistrar* r) {
  record_registration("WindowManagerPlugin", r);
}
}

// A registry that logs each request and answers as the test asks.
G_DECLARE_FINAL_TYPE(RecordingRegistry, recording_registry, TEST, RECORDING_REGISTRY, GObject)
struct _RecordingRegistry {
  GObject parent_instance;
};
static void recording_registry_iface_init(FlPluginRegistryInterface* iface);
// Implements the FlPluginRegistry interface on a plain GObject, so that fl_register_plugins can be
// given this object.
G_DEFINE_TYPE_WITH_CODE(RecordingRegistry, recording_registry, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(fl_plugin_registry_get_type(),
                                              recording_registry_iface_init))
static void recording_registry_class_init(RecordingRegistryClass*) {}
static void recording_registry_init(RecordingRegistry*) {}

// The fetch is logged first, so a kThrow answer still leaves its fetch event in the log before the
// exception.
static FlPluginRegistrar* recording_registry_get_registrar(FlPluginRegistry*, const gchar* name) {
  recording->events.push_back(std::string("fetch ") + name);
  auto answer = recording->answers.find(name);
  FlPluginRegistrar* registrar = nullptr;
  switch (answer == recording->answers.end() ? Answer::kNewRegistrar : answer->second) {
    case Answer::kNewRegistrar:
      // A fresh registrar starts with one reference, which goes to the caller. The weak reference
      // logs the moment the caller's owner drops it.
      registrar = FL_PLUGIN_REGISTRAR(g_object_new(fl_plugin_registrar_get_type(), nullptr));
      g_object_weak_ref(G_OBJECT(registrar), record_release, new std::string(name));
      break;
    case Answer::kNull:
      break;
    case Answer::kShared:
      // An extra reference for the caller, so the test's own reference survives the caller's
      // release.
      registrar = FL_PLUGIN_REGISTRAR(g_object_ref(recording->shared));
      break;
    case Answer::kThrow:
      throw std::runtime_error("no registrar");
  }
  // Recorded as nullptr for kNull; never reached after a throw.
  recording->fetched[name] = registrar;
  return registrar;
}

static void recording_registry_iface_init(FlPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = recording_registry_get_registrar;
}

namespace {

class PluginRegistrantTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so no events or answers carry over from one test to
  // the next.
  void SetUp() override { recording = &recording_; }
  void TearDown() override {
    if (recording_.shared != nullptr) g_object_unref(recording_.shared);
    recording = nullptr;
  }

  // The registry goes also when the registration throws.
  void RegisterPlugins() {
    // The registry itself has no weak reference, so its own release adds no event to the log.
    ScopedObject<GObject> registry(G_OBJECT(g_object_new(recording_registry_get_type(), nullptr)));
    fl_register_plugins(FL_PLUGIN_REGISTRY(registry.get()));
  }

  // The calls for entries 0 to `last`: a fetch, then a registration for every
  // plugin with a native side.
  static std::vector<std::string> FetchesAndRegistrations(size_t last) {
    std::vector<std::string> events;
    // For example, last 5 gives a fetch and a register for entries 0 to 4, then only "fetch
    // SentryFlutterPlugin".
    for (size_t i = 0; i <= last; ++i) {
      events.push_back("fetch " + kPluginNames[i]);
      if (kPluginNames[i] != kSentryPlugin) events.push_back("register " + kPluginNames[i]);
    }
    return events;
  }

  // Release events from entry `last` down to entry 0, leaving out `skip`. The index starts one
  // past `last` and is decremented inside the condition, so the loop stops after entry 0 without
  // wrapping the size_t.
  static std::vector<std::string> ReleasesFrom(size_t last, const std::string& skip = "") {
    std::vector<std::string> events;
    for (size_t i = last + 1; i-- > 0;)
      if (kPluginNames[i] != skip) events.push_back("release " + kPluginNames[i]);
    return events;
  }

  static std::vector<std::string> Concat(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Each test's own log; the global points here while the test runs.
  Recording recording_;
};

TEST_F(PluginRegistrantTest, FetchesAndRegistersInTableOrderThenReleasesNewestFirst) {
  RegisterPlugins();
  // Nine fetches and eight registrations, then nine releases in reverse table order.
  EXPECT_EQ(recording_.events, Concat(FetchesAndRegistrations(8), ReleasesFrom(8)));
}

TEST_F(PluginRegistrantTest, EachPluginReceivesTheRegistrarOfItsOwnFetch) {
  RegisterPlugins();
  // Eight, because the Sentry plugin records no registration.
  ASSERT_EQ(recording_.registered.size(), 8u);
  // Every plugin must have received exactly the pointer that its own fetch returned.
  for (const auto& [name, registrar] : recording_.registered) {
    EXPECT_NE(registrar, nullptr) << name;
    EXPECT_EQ(registrar, recording_.fetched[name]) << name;
  }
  EXPECT_EQ(recording_.registered.count(kSentryPlugin), 0u);
}

class NullRegistrarTest : public PluginRegistrantTest,
                          public ::testing::WithParamInterface<size_t> {};

// A null answer still reaches the plugin, but the owner never releases it, so only that name's
// release event is missing.
TEST_P(NullRegistrarTest, NullGoesToThePluginAndIsNeverReleased) {
  const std::string& name = kPluginNames[GetParam()];
  recording_.answers[name] = Answer::kNull;
  RegisterPlugins();

  EXPECT_EQ(recording_.events, Concat(FetchesAndRegistrations(8), ReleasesFrom(8, name)));
  // Sentry records no registration, so for it there is no entry to check.
  if (name != kSentryPlugin) {
    ASSERT_EQ(recording_.registered.count(name), 1u);
    EXPECT_EQ(recording_.registered[name], nullptr);
  }
}

// One case for each of the nine entries, each named after its plugin.
INSTANTIATE_TEST_SUITE_P(EveryEntry, NullRegistrarTest, ::testing::Range<size_t>(0, 9),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return kPluginNames[info.param];
                         });

// Four names share one registrar, one name gets NULL, and the remaining four get registrars of
// their own.
TEST_F(PluginRegistrantTest, OneReleasePerReferenceWhenOneRegistrarServesSeveralNames) {
  // The test's own reference, which stays after all the shared fetches are released.
  recording_.shared = FL_PLUGIN_REGISTRAR(g_object_new(fl_plugin_registrar_get_type(), nullptr));
  for (const char* name : {"DesktopDropPlugin", "SentryFlutterPlugin", "VolumeControllerPlugin",
                           "WindowManagerPlugin"})
    recording_.answers[name] = Answer::kShared;
  recording_.answers["MediaKitVideoPlugin"] = Answer::kNull;

  RegisterPlugins();

  // Only the registry's own reference is left.
  EXPECT_EQ(G_OBJECT(recording_.shared)->ref_count, 1u);
  EXPECT_EQ(recording_.registered["DesktopDropPlugin"], recording_.shared);
  EXPECT_EQ(recording_.registered["WindowManagerPlugin"], recording_.shared);
  // The others had registrars of their own, each released once.
  std::vector<std::string> expected_releases = {
      "release UrlLauncherPlugin", "release ScreenRetrieverPlugin",
      "release MediaKitLibsLinuxPlugin", "release FlutterSecureStorageLinuxPlugin"};
  // The shared registrar and the null answer leave no release events, so the four fresh registrars
  // end the log, in reverse fetch order.
  std::vector<std::string> releases(recording_.events.end() - 4, recording_.events.end());
  EXPECT_EQ(releases, expected_releases);
  // Nine fetches plus eight registrations make 17 events, followed by four releases.
  EXPECT_EQ(recording_.events.size(), 17u + 4u);
}

struct FailureCase {
  const char* plugin;
  size_t entry;  // 0-based position of `plugin` in the table
  // True when the registry throws in the fetch; false when the plugin's registration function
  // throws.
  bool in_fetch;
};

// Names the case in test listings and failure messages; gtest would otherwise
// dump the struct's bytes, padding included.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.plugin << (c.in_fetch ? " throws in its fetch" : " throws in its registration");
}

class ThrowingPluginTest : public PluginRegistrantTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ThrowingPluginTest, StopsAndReleasesWhatWasFetchedNewestFirst) {
  const FailureCase& c = GetParam();
  if (c.in_fetch)
    recording_.answers[c.plugin] = Answer::kThrow;
  else
    recording_.throw_in_registration_of = c.plugin;

  // The exception passes out of fl_register_plugins. The owners created before it release their
  // registrars as it unwinds.
  EXPECT_THROW(RegisterPlugins(), std::runtime_error);

  std::vector<std::string> expected;
  // A throwing fetch creates no owner for its own entry, so the log stops at that fetch, and
  // releases start from the entry before it. For entry 0, the log holds only the fetch.
  if (c.in_fetch) {
    if (c.entry > 0) expected = FetchesAndRegistrations(c.entry - 1);
    expected.push_back(std::string("fetch ") + c.plugin);
    if (c.entry > 0) expected = Concat(expected, ReleasesFrom(c.entry - 1));
  } else {
    // A throwing registration happens after its owner exists, so its registrar is released first.
    // For ScreenRetrieverPlugin at entry 4, the log has fetches and registrations for entries 0 to
    // 4, then releases from 4 down to 0.
    expected = Concat(FetchesAndRegistrations(c.entry), ReleasesFrom(c.entry));
  }
  EXPECT_EQ(recording_.events, expected);
}

// Covers the first entry, the last entry, middle entries, and the Sentry entry. Sentry is tested
// only in its fetch, because its empty registration never calls record_registration.
INSTANTIATE_TEST_SUITE_P(Cases, ThrowingPluginTest,
                         ::testing::Values(FailureCase{"DesktopDropPlugin", 0, true},
                                           FailureCase{"DesktopDropPlugin", 0, false},
                                           FailureCase{"ScreenRetrieverPlugin", 4, false},
                                           FailureCase{"SentryFlutterPlugin", 5, true},
                                           FailureCase{"UrlLauncherPlugin", 6, false},
                                           FailureCase{"WindowManagerPlugin", 8, true},
                                           FailureCase{"WindowManagerPlugin", 8, false}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           // A suffix keeps the two cases for the same plugin apart, as in
                           // WindowManagerPluginFetch and WindowManagerPluginRegistration.
                           return std::string(info.param.plugin) +
                                  (info.param.in_fetch ? "Fetch" : "Registration");
                         });

}  // namespace
