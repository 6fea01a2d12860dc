/*
 * Holds the short language codes in one fixed table indexed by language id, read through a
 * bounds-checked lookup.
 */
#include "model/language_codes.h"

namespace whisper_engine {
namespace {

// The array's size is fixed at kLanguageCount, so the list cannot take more entries without a
// compile error.
constexpr const char* kCodes[kLanguageCount] = {
    "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr",  "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs",  "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk",  "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne",  "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc",  "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt",  "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
};

}  // namespace

const char* language_code(int id) { return id >= 0 && id < kLanguageCount ? kCodes[id] : nullptr; }

}  // namespace whisper_engine
