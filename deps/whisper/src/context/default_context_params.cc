// Default context options.
#include "whisper.h"

extern "C" {

whisper_context_params whisper_context_default_params(void) {
  // Starts from zero so every field not set below is zero; dtw_mem_size comes to 134,217,728
  // bytes.
  whisper_context_params p{};
  p.use_gpu = true;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  p.dtw_n_top = -1;
  p.dtw_aheads = {0, nullptr};
  p.dtw_mem_size = 128u * 1024 * 1024;
  return p;
}

}  // extern "C"
