#include "ctranslate2/devices.h"

#include <stdexcept>
#include <string>

namespace ctranslate2 {

void set_device_index(Device device, int index) {
  // This build computes on the CPU only: CUDA is a device name that nothing can select.
  if (device == Device::CUDA) throw std::invalid_argument("unsupported device Device::CUDA");
  // The CPU is a single device: there is nothing to switch, only an index to check.
  if (index != 0) throw std::invalid_argument("Invalid CPU device index: " + std::to_string(index));
}

}  // namespace ctranslate2
