/*
 * Builds the path of a named test data file by joining it to TSN_TEST_DATA_DIR with a slash.
 */
#include "tsn_test/data.h"

namespace tsn_test {

std::string data_path(const std::string& name) {
  return std::string(TSN_TEST_DATA_DIR) + "/" + name;
}

}  // namespace tsn_test
