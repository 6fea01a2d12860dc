/*
 * Gathers two sets for comparing a library's exports. One is the names a version script lists as
 * global, scanned word by word. The other is the defined dynamic symbols of a binary, parsed from
 * the output of TSN_NM run with -D --defined-only through a shell pipe.
 */
#include "tsn_test/exported_symbols.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "tsn_test/temp_dir.h"

namespace tsn_test {

std::set<std::string> version_script_globals(const std::string& map_file) {
  const std::string text = read_file(map_file);
  if (text.empty()) throw std::runtime_error("cannot read the version script " + map_file);
  std::set<std::string> names;
  bool global = false;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "global:") {
      global = true;
    } else if (word == "local:") {
      global = false;
    } else if (global && word.size() > 1 && word.back() == ';') {
      names.insert(word.substr(0, word.size() - 1));
    }
  }
  return names;
}

std::map<std::string, char> defined_dynamic_symbols(const std::string& binary) {
  const std::string command = std::string(TSN_NM) + " -D --defined-only '" + binary + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed");

  // Lines read "<address> <type> <name>".
  std::map<std::string, char> symbols;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Lines with fewer than three fields are skipped, and a repeated name keeps the last type
    // letter it was given.
    if (fields >> address >> type >> name) symbols[name] = type[0];
  }
  return symbols;
}

}  // namespace tsn_test
