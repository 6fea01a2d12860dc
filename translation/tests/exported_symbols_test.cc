// liblexivane.so defines exactly the eight interface functions in its dynamic symbol table, as
// plain C names; everything else inside it is hidden.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DefinedSymbol {
  std::string type;  // nm's letter: T for a function in the text section
  std::string name;
};

std::vector<DefinedSymbol> defined_dynamic_symbols(const std::string& library) {
  const std::string command = std::string(LEXIVANE_NM) + " -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;

  // Lines read "<address> <type> <name>".
  std::vector<DefinedSymbol> symbols;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address;
    DefinedSymbol symbol;
    fields >> address >> symbol.type >> symbol.name;
    symbols.push_back(symbol);
  }
  return symbols;
}

TEST(ExportedSymbols, ExactlyTheEightInterfaceFunctions) {
  const std::set<std::string> expected = {
      "tsn_nllb_shim_api_version", "tsn_nllb_backend_name", "tsn_nllb_init",
      "tsn_nllb_translate",        "tsn_nllb_translate_ex", "tsn_nllb_free_string",
      "tsn_nllb_last_error",       "tsn_nllb_destroy",
  };
  std::set<std::string> found;
  for (const DefinedSymbol& symbol : defined_dynamic_symbols(LEXIVANE_SHARED_LIBRARY)) {
    EXPECT_EQ(symbol.type, "T") << symbol.name;
    found.insert(symbol.name);
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
