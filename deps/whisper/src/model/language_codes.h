// The languages of multilingual models, in the order of their tokens after start-of-transcript.
#pragma once

namespace whisper_engine {

constexpr int kLanguageCount = 100;

// Short code of language `id` (0 = "en"), or null outside [0, kLanguageCount).
const char* language_code(int id);

}  // namespace whisper_engine
