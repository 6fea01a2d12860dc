// Parts of tsn_nllb_shim that stay inside the library: hidden from liblexivane.so's symbol table,
// declared here for the library's own tests.
#pragma once

namespace tsn_nllb {

// Replaces the calling thread's error text with the first 1023 bytes of `message`, or with
// "(unknown error)" when `message` is null. Never allocates, never fails.
void set_error(const char* message);

}  // namespace tsn_nllb
