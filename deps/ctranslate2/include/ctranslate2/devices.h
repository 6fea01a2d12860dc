#pragma once

namespace ctranslate2 {

enum class Device { CPU = 0, CUDA = 1 };

// Selects the device index for the calling thread. The CPU build has one CPU device (index 0) and
// no CUDA device: other values throw std::invalid_argument with the engine's message.
void set_device_index(Device device, int index);

}  // namespace ctranslate2
