// Looking languages up by short code or full name; the codes and their order are the model's
// (model/language_codes.h), the full names are listed here in the same order.
#include "context/language_lookup.h"

#include <cstdio>
#include <cstring>

#include "model/language_codes.h"

namespace whisper_engine {
namespace {

// Entry i is the full name of language_code(i), so both tables must list languages in the same
// order. The array is sized by kLanguageCount, so a longer list does not compile.
constexpr const char* kNames[kLanguageCount] = {
    "english",  "chinese",    "german",         "spanish",     "russian",    "korean",
    "french",   "japanese",   "portuguese",     "turkish",     "polish",     "catalan",
    "dutch",    "arabic",     "swedish",        "italian",     "indonesian", "hindi",
    "finnish",  "vietnamese", "hebrew",         "ukrainian",   "greek",      "malay",
    "czech",    "romanian",   "danish",         "hungarian",   "tamil",      "norwegian",
    "thai",     "urdu",       "croatian",       "bulgarian",   "lithuanian", "latin",
    "maori",    "malayalam",  "welsh",          "slovak",      "telugu",     "persian",
    "latvian",  "bengali",    "serbian",        "azerbaijani", "slovenian",  "kannada",
    "estonian", "macedonian", "breton",         "basque",      "icelandic",  "armenian",
    "nepali",   "mongolian",  "bosnian",        "kazakh",      "albanian",   "swahili",
    "galician", "marathi",    "punjabi",        "sinhala",     "khmer",      "shona",
    "yoruba",   "somali",     "afrikaans",      "occitan",     "georgian",   "belarusian",
    "tajik",    "sindhi",     "gujarati",       "amharic",     "yiddish",    "lao",
    "uzbek",    "faroese",    "haitian creole", "pashto",      "turkmen",    "nynorsk",
    "maltese",  "sanskrit",   "luxembourgish",  "myanmar",     "tibetan",    "tagalog",
    "malagasy", "assamese",   "tatar",          "hawaiian",    "lingala",    "hausa",
    "bashkir",  "javanese",   "sundanese",      "cantonese",
};

}  // namespace

int language_id(const char* lang) {
  // Null is refused first because strcmp needs a non-null string.
  if (lang == nullptr) return -1;
  // A linear scan compares exactly and case-sensitively against both tables, and the first
  // matching id wins. "de" and "german" give the same id, while "German" gives -1.
  for (int id = 0; id < kLanguageCount; ++id) {
    if (std::strcmp(lang, language_code(id)) == 0 || std::strcmp(lang, kNames[id]) == 0) return id;
  }
  return -1;
}

}  // namespace whisper_engine

extern "C" {

// Ids run from 0 to this value, one less than the table size.
int whisper_lang_max_id(void) { return whisper_engine::kLanguageCount - 1; }

int whisper_lang_id(const char* lang) {
  const int id = whisper_engine::language_id(lang);
  // The log prints "(null)" in place of a null name so that null never reaches %s.
  if (id < 0)
    std::fprintf(stderr, "whisper_lang_id: unknown language '%s'\n", lang ? lang : "(null)");
  return id;
}

// No range check happens here; the id goes straight to language_code.
const char* whisper_lang_str(int id) { return whisper_engine::language_code(id); }

}  // extern "C"
