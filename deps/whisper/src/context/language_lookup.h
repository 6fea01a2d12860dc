// Language lookup by short code ("de") or full name ("german").
#pragma once

namespace whisper_engine {

// Id of a short code or a full name; -1 when unknown or null.
int language_id(const char* lang);

}  // namespace whisper_engine
