// A shared library's exports, as its version script promises them and as the built file holds them.
#pragma once

#include <map>
#include <set>
#include <string>

namespace tsn_test {

// The names listed under "global:" in a linker version script.
std::set<std::string> version_script_globals(const std::string& map_file);

// The defined dynamic symbols of a shared library or program, each with nm's type letter
// (T for a function in the text section), read with `nm -D --defined-only`.
std::map<std::string, char> defined_dynamic_symbols(const std::string& binary);

}  // namespace tsn_test
