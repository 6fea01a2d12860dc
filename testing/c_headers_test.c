/* The three C interfaces read as C: the Dart side and any C caller include them without a C++
 * compiler. The program also calls one function of each, so a declaration that no longer matches
 * its definition's linkage fails to link. */
#include "tsn_nllb_shim.h"
#include "tsn_whisper_shim.h"
#include "whisper.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  int failures = 0;
  if (tsn_nllb_shim_api_version() != 2 || strcmp(tsn_nllb_backend_name(), "cpu") != 0) {
    fprintf(stderr, "tsn_nllb_: unexpected version or backend\n");
    ++failures;
  }
  if (tsn_whisper_shim_api_version() != 4 || strcmp(tsn_whisper_backend_name(), "cpu") != 0) {
    fprintf(stderr, "tsn_whisper_: unexpected version or backend\n");
    ++failures;
  }
  struct whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  if (params.strategy != WHISPER_SAMPLING_BEAM_SEARCH || params.beam_search.beam_size != 5) {
    fprintf(stderr, "whisper_full_default_params: unexpected beam-search defaults\n");
    ++failures;
  }
  printf("%d passed, %d failed\n", 3 - failures, failures);
  return failures == 0 ? 0 : 1;
}
