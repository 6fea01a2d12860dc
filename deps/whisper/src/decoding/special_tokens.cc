/*
 * Builds a SpecialTokens value from a loaded vocabulary. The special ids are copied as they stand,
 * and the ids of the blank and the non-speech symbols are looked up by exact string. The
 * vocabulary's ids must already hold their final values, because read_vocab shifts them for
 * multilingual models and this copy does not follow later changes.
 */
#include "decoding/special_tokens.h"

#include <string>

#include "model.h"

namespace whisper_engine {
namespace {

// Symbols that are not speech, masked alone and with a leading space when non-speech suppression
// is on. Hyphen and apostrophe are masked only after a space, so they may still join words.
const char* const kNonSpeechSymbols[] = {"\"",
                                         "#",
                                         "(",
                                         ")",
                                         "*",
                                         "+",
                                         "/",
                                         ":",
                                         ";",
                                         "<",
                                         "=",
                                         ">",
                                         "@",
                                         "[",
                                         "\\",
                                         "]",
                                         "^",
                                         "_",
                                         "`",
                                         "{",
                                         "|",
                                         "}",
                                         "~",
                                         "\xe3\x80\x8c",
                                         "\xe3\x80\x8d",
                                         "\xe3\x80\x8e",
                                         "\xe3\x80\x8f",
                                         "<<",
                                         ">>",
                                         "<<<",
                                         ">>>",
                                         "--",
                                         "---",
                                         "-(",
                                         "-[",
                                         "('",
                                         "(\"",
                                         "((",
                                         "))",
                                         "(((",
                                         ")))",
                                         "[[",
                                         "]]",
                                         "{{",
                                         "}}",
                                         "\xe2\x99\xaa\xe2\x99\xaa",
                                         "\xe2\x99\xaa\xe2\x99\xaa\xe2\x99\xaa",
                                         "\xe2\x99\xa9",
                                         "\xe2\x99\xaa",
                                         "\xe2\x99\xab",
                                         "\xe2\x99\xac",
                                         "\xe2\x99\xad",
                                         "\xe2\x99\xae",
                                         "\xe2\x99\xaf"};

}  // namespace

// Lookups that miss are skipped, so non_speech holds only symbols the vocabulary has, in table
// order, with each bare form before its spaced form.
SpecialTokens special_tokens_of(const Vocab& vocab) {
  SpecialTokens s;
  s.n_vocab = vocab.n_vocab;
  s.eot = vocab.token_eot;
  s.sot = vocab.token_sot;
  // n_languages follows the vocabulary size, so language(lang_id) covers sot + 1 through sot +
  // n_languages.
  s.n_languages = vocab.num_languages();
  s.translate = vocab.token_translate;
  s.transcribe = vocab.token_transcribe;
  s.solm = vocab.token_solm;
  s.prev = vocab.token_prev;
  s.nosp = vocab.token_nosp;
  s.not_ts = vocab.token_not;
  s.beg = vocab.token_beg;
  // Returns -1 when the exact string is absent.
  auto find = [&](const std::string& text) {
    auto it = vocab.token_to_id.find(text);
    return it == vocab.token_to_id.end() ? -1 : it->second;
  };
  // blank stays -1 when the vocabulary has no single-space token.
  s.blank = find(" ");
  for (const char* symbol : kNonSpeechSymbols) {
    // Each symbol is tried as it is and then with a leading space.
    for (const std::string& text : {std::string(symbol), " " + std::string(symbol)}) {
      if (int32_t id = find(text); id >= 0) s.non_speech.push_back(id);
    }
  }
  // Only the spaced forms of hyphen and apostrophe are added, and they come after all the table's
  // symbols.
  for (const char* text : {" -", " '"}) {
    if (int32_t id = find(text); id >= 0) s.non_speech.push_back(id);
  }
  return s;
}

}  // namespace whisper_engine
