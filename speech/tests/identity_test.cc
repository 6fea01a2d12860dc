// The interface's identity, and the dynamic symbol table of the shipped library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>

#include "tsn_test/exported_symbols.h"
#include "tsn_whisper_shim.h"

namespace {

TEST(Identity, VersionAndBackendNeedNoContext) {
  EXPECT_EQ(tsn_whisper_shim_api_version(), 4);
  const char* name = tsn_whisper_backend_name();
  EXPECT_STREQ(name, "cpu");
  EXPECT_EQ(tsn_whisper_backend_name(), name);
}

// The names the version script exports (read inside the tests, so that a missing map fails them).
const std::set<std::string>& interface_names() {
  static const std::set<std::string> names = tsn_test::version_script_globals(VOXMEREL_MAP);
  return names;
}

// The functions the shipped library defines in its dynamic symbol table.
std::set<std::string> defined_dynamic_functions(const std::string& library) {
  std::set<std::string> names;
  for (const auto& [name, type] : tsn_test::defined_dynamic_symbols(library)) {
    if (type == 'T' || type == 'W') names.insert(name);
  }
  return names;
}

// A map cut short (or a stray name in it) must not make the library's table look right.
TEST(Exports, MapListsTheTwentyInterfaceFunctions) {
  EXPECT_EQ(interface_names().size(), 20u);
  for (const std::string& name : interface_names())
    EXPECT_EQ(name.rfind("tsn_whisper_", 0), 0u) << name;
}

TEST(Exports, ExactlyTheTwentyInterfaceFunctions) {
  ASSERT_EQ(interface_names().size(), 20u);
  EXPECT_EQ(defined_dynamic_functions(VOXMEREL_LIBRARY), interface_names());
}

TEST(Exports, LoadsAtRunTimeAndBindsByName) {
  ASSERT_EQ(interface_names().size(), 20u);
  void* lib = dlopen(VOXMEREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const std::string& name : interface_names())
    EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "whisper_full"), nullptr);  // the engine stays inside
  auto version = reinterpret_cast<int (*)()>(dlsym(lib, "tsn_whisper_shim_api_version"));
  auto backend = reinterpret_cast<const char* (*)()>(dlsym(lib, "tsn_whisper_backend_name"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(version(), 4);
  EXPECT_STREQ(backend(), "cpu");
  dlclose(lib);
}

}  // namespace
