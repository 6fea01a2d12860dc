// The interface's identity, and the dynamic symbol table of the shipped library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include "tsn_whisper_shim.h"

namespace {

TEST(Identity, VersionAndBackendNeedNoContext) {
  EXPECT_EQ(tsn_whisper_shim_api_version(), 4);
  const char* name = tsn_whisper_backend_name();
  EXPECT_STREQ(name, "cpu");
  EXPECT_EQ(tsn_whisper_backend_name(), name);
}

std::set<std::string> defined_dynamic_functions(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], type[8], symbol[400];
    if (std::sscanf(line, "%63s %7s %399s", address, type, symbol) == 3 && (type[0] == 'T' || type[0] == 'W')) {
      names.insert(symbol);
    }
  }
  pclose(pipe);
  return names;
}

const std::set<std::string> kInterface = {
      "tsn_whisper_shim_api_version", "tsn_whisper_backend_name",     "tsn_whisper_init_default",
      "tsn_whisper_init_with_gpu",    "tsn_whisper_free",             "tsn_whisper_create_default_full_params",
      "tsn_whisper_destroy_full_params", "tsn_whisper_set_language",  "tsn_whisper_set_threads",
      "tsn_whisper_set_temperature",  "tsn_whisper_set_translate",    "tsn_whisper_set_max_tokens",
      "tsn_whisper_silence_progress", "tsn_whisper_full",             "tsn_whisper_n_segments",
      "tsn_whisper_segment_t0",       "tsn_whisper_segment_t1",       "tsn_whisper_segment_text",
      "tsn_whisper_n_tokens",         "tsn_whisper_token_p"};

TEST(Exports, ExactlyTheTwentyInterfaceFunctions) {
  ASSERT_EQ(kInterface.size(), 20u);
  EXPECT_EQ(defined_dynamic_functions(VOXMEREL_LIBRARY), kInterface);
}

TEST(Exports, LoadsAtRunTimeAndBindsByName) {
  void* lib = dlopen(VOXMEREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const std::string& name : kInterface) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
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
