// The committed test data in testing/data.
#pragma once

#include <string>

namespace tsn_test {

// Path of a file in testing/data, such as "jfk.wav".
std::string data_path(const std::string& name);

}  // namespace tsn_test
