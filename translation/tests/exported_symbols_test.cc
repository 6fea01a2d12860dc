// liblexivane.so defines exactly the eight interface functions in its dynamic symbol table, as
// plain C names; everything else inside it is hidden. The names are read from the version script
// that the library is linked with.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tsn_test/exported_symbols.h"

namespace {

TEST(ExportedSymbols, ExactlyTheEightInterfaceFunctions) {
  const std::set<std::string> expected = tsn_test::version_script_globals(LEXIVANE_EXPORT_MAP);
  // The map itself lists the eight, so that a truncated map cannot make a smaller export pass.
  EXPECT_EQ(expected, (std::set<std::string>{"tsn_nllb_shim_api_version", "tsn_nllb_backend_name",
                                             "tsn_nllb_init", "tsn_nllb_translate",
                                             "tsn_nllb_translate_ex", "tsn_nllb_free_string",
                                             "tsn_nllb_last_error", "tsn_nllb_destroy"}));

  std::set<std::string> found;
  for (const auto& [name, type] : tsn_test::defined_dynamic_symbols(LEXIVANE_SHARED_LIBRARY)) {
    EXPECT_EQ(type, 'T') << name;
    found.insert(name);
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
