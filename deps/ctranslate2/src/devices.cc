#include "ctranslate2/devices.h"

#include <stdexcept>

namespace ctranslate2 {

// This build computes on the CPU only: CUDA is a device name that nothing can select.
static const char kNoCudaMessage[] = "unsupported device Device::CUDA";

std::string device_to_str(Device device) {
  return device == Device::CUDA ? "cuda" : "cpu";
}

void set_device_index(Device device, int index) {
  if (device == Device::CUDA)
    throw std::invalid_argument(kNoCudaMessage);
  // The CPU is a single device: there is nothing to switch, only an index to check.
  if (index != 0)
    throw std::invalid_argument("Invalid CPU device index: " + std::to_string(index));
}

int get_device_index(Device device) {
  if (device == Device::CUDA)
    throw std::invalid_argument(kNoCudaMessage);
  return 0;
}

}  // namespace ctranslate2
