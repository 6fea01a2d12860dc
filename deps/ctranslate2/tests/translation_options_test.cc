/*
 * Checks TranslationOptions::validate against three tables of option changes: changes it must
 * refuse with a fixed invalid_argument message, features it must refuse as unsupported by this
 * engine, and values it must accept. Each case starts from default-constructed options and applies
 * one change lambda. validation_message then turns the outcome into text, so a single EXPECT_EQ
 * covers refusals and acceptances alike. On a mismatch the case's label is printed, which names
 * the failing row.
 */
#include "ctranslate2/translation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ctranslate2 {
namespace {

// One table row: a label streamed into the failure output, a change applied to fresh default
// options, and the expected message. The acceptance table leaves the message empty and never reads
// it.
struct Refusal {
  const char* what;
  std::function<void(TranslationOptions&)> change;
  std::string message;
};

// Returns the exception text when validate refuses with invalid_argument, or the marker
// "(accepted)" when it returns normally. Any other exception type escapes and fails the test
// outright.
std::string validation_message(const TranslationOptions& options) {
  try {
    options.validate();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(accepted)";
}

// Every table relies on this baseline: each case changes only what it names, so a refusal can only
// come from that change.
TEST(TranslationOptions, DefaultsAreValid) { EXPECT_NO_THROW(TranslationOptions().validate()); }

TEST(TranslationOptions, InconsistentValuesAreRefusedWithTheEnginesMessages) {
  // NaN compares false against every number, so the NaN rows require the check to refuse NaN with
  // the same "> 0" message as 0 rather than let it pass a test written only for values at or below
  // zero.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Refusal> cases = {
      {"beam 0", [](auto& o) { o.beam_size = 0; }, "The beam size must be > 0"},
      {"patience 0", [](auto& o) { o.patience = 0; }, "The patience factor must be > 0"},
      {"patience NaN", [nan](auto& o) { o.patience = nan; }, "The patience factor must be > 0"},
      {"no hypothesis", [](auto& o) { o.num_hypotheses = 0; },
       "The number of hypotheses must be > 0"},
      {"3 hypotheses from beam 2", [](auto& o) { o.num_hypotheses = 3; },
       "The number of hypotheses cannot be greater than beam_size * patience"},
      {"2 hypotheses from beam 1",
       [](auto& o) {
         // With a beam of 1 and unchanged patience, beam_size * patience allows one hypothesis, so
         // asking for 2 exceeds it. With the beam of 2 the labels name, 2 * 0.2 = 0.4 truncates to
         // 0 finished hypotheses, below any count the "> 0" rule allows.
         o.beam_size = 1;
         o.num_hypotheses = 2;
       },
       "The number of hypotheses cannot be greater than beam_size * patience"},
      {"patience 0.2 rounds beam 2 down to 0 finished hypotheses",
       [](auto& o) { o.patience = 0.2f; },
       "The number of hypotheses cannot be greater than beam_size * patience"},
      {"min above max",
       [](auto& o) {
         // Both bounds are set explicitly, so the refusal does not depend on the default lengths.
         o.min_decoding_length = 10;
         o.max_decoding_length = 9;
       },
       "The minimum decoding length is greater than the maximum decoding length"},
      {"max 0",
       [](auto& o) {
         // The minimum is lowered to 0 as well so the min-above-max check cannot refuse first;
         // only the "> 0" rule on the maximum is left to fire.
         o.max_decoding_length = 0;
         o.min_decoding_length = 0;
       },
       "The maximum decoding length must be > 0"},
      {"repetition penalty 0", [](auto& o) { o.repetition_penalty = 0; },
       "The repetition penalty must be > 0"},
      {"repetition penalty -1", [](auto& o) { o.repetition_penalty = -1; },
       "The repetition penalty must be > 0"},
      {"repetition penalty NaN", [nan](auto& o) { o.repetition_penalty = nan; },
       "The repetition penalty must be > 0"},
      {"prefix bias 1", [](auto& o) { o.prefix_bias_beta = 1; },
       "The beta value in biased decoding must be < 1"},
      {"callback with a beam",
       [](auto& o) { o.callback = [](GenerationStepResult) { return false; }; },
       "The callback function is not compatible with beam_size > 1 or prefix_bias_beta > 0"},
      {"top-p 0", [](auto& o) { o.sampling_topp = 0; },
       "The sampling_topp parameter must be between 0 and 1"},
      {"top-p above 1", [](auto& o) { o.sampling_topp = 1.5f; },
       "The sampling_topp parameter must be between 0 and 1"},
  };
  // Fresh options per case, so one row's change never carries into the next row.
  for (const Refusal& c : cases) {
    TranslationOptions options;
    c.change(options);
    EXPECT_EQ(validation_message(options), c.message) << c.what;
  }
}

// Options the engine cannot honour must raise "<name> is not supported by this engine" instead of
// being silently dropped. Each row stores only the name, and the loop adds the suffix.
TEST(TranslationOptions, WhatThisEngineDoesNotOfferIsRefusedNotIgnored) {
  const std::vector<Refusal> cases = {
      {"random sampling",
       [](auto& o) {
         // A greedy beam of 1 keeps beam-related checks from firing, so the refusal must name
         // sampling_topk itself. A top-k of 0, the whole distribution, counts as != 1 too.
         o.beam_size = 1;
         o.sampling_topk = 10;
       },
       "Random sampling (sampling_topk != 1)"},
      {"sampling from the whole distribution",
       [](auto& o) {
         o.beam_size = 1;
         o.sampling_topk = 0;
       },
       "Random sampling (sampling_topk != 1)"},
      {"coverage penalty", [](auto& o) { o.coverage_penalty = 0.2f; }, "coverage_penalty"},
      {"prefix bias", [](auto& o) { o.prefix_bias_beta = 0.5f; }, "prefix_bias_beta"},
      {"vocabulary map", [](auto& o) { o.use_vmap = true; }, "use_vmap"},
      {"suppressed sequences",
       [](auto& o) {
         // Any non-empty list is enough; the tokens themselves are not looked at.
         o.suppress_sequences = {{"a", "b"}};
       },
       "suppress_sequences"},
      {"attention", [](auto& o) { o.return_attention = true; }, "return_attention"},
      {"logits", [](auto& o) { o.return_logits_vocab = true; }, "return_logits_vocab"},
      {"alternatives", [](auto& o) { o.return_alternatives = true; }, "return_alternatives"},
      {"unknown replacement", [](auto& o) { o.replace_unknowns = true; }, "replace_unknowns"},
      {"callback",
       [](auto& o) {
         // A beam of 1 sidesteps the "beam_size > 1" refusal that the first table expects for a
         // callback, so here the callback is refused for itself.
         o.beam_size = 1;
         o.callback = [](GenerationStepResult) { return false; };
       },
       "callback"},
  };
  for (const Refusal& c : cases) {
    TranslationOptions options;
    c.change(options);
    // The expected text is the row's name followed by the common suffix.
    EXPECT_EQ(validation_message(options), c.message + " is not supported by this engine")
        << c.what;
  }
}

// Every row must come back as "(accepted)"; the message field is empty here and unused.
TEST(TranslationOptions, AcceptsEveryValueTheTranslatingCallSets) {
  const std::vector<Refusal> cases = {
      {"beam 1", [](auto& o) { o.beam_size = 1; }, ""},
      {"beam 8 with 8 hypotheses",
       [](auto& o) {
         o.beam_size = 8;
         o.num_hypotheses = 8;
       },
       ""},
      {"patience widens the hypotheses",
       [](auto& o) {
         // Patience multiplies the beam, so beam_size * patience reaches 4 and exactly 4
         // hypotheses fit. At patience 1 the first table refuses even 3.
         o.patience = 2;
         o.num_hypotheses = 4;
       },
       ""},
      {"infinite repetition penalty", [](auto& o) { o.repetition_penalty = INFINITY; }, ""},
      {"min equal to max",
       [](auto& o) {
         // The length check refuses only a strictly greater minimum, so equal bounds pass.
         o.min_decoding_length = 5;
         o.max_decoding_length = 5;
       },
       ""},
      {"temperature 0 makes top-k take the best",
       [](auto& o) {
         // A sampling_topk other than 1 is accepted here, together with temperature 0. The second
         // table refuses top-k 10 on a beam of 1.
         o.sampling_topk = 5;
         o.sampling_temperature = 0;
       },
       ""},
      {"temperature ignored without sampling", [](auto& o) { o.sampling_temperature = 0.5f; }, ""},
      {"negative prefix bias means a hard prefix", [](auto& o) { o.prefix_bias_beta = -1; }, ""},
      {"end token by name",
       [](auto& o) {
         // The end token is given by name, and asking to return it is accepted alongside.
         o.end_token = std::string("</s>");
         o.return_end_token = true;
       },
       ""},
      {"disable unk, n-grams, no input limit",
       [](auto& o) {
         o.disable_unk = true;
         o.no_repeat_ngram_size = 4;
         // A maximum input length of 0 is accepted, unlike the "> 0" rule on the maximum decoding
         // length, so validate must not apply that rule here.
         o.max_input_length = 0;
       },
       ""},
  };
  for (const Refusal& c : cases) {
    TranslationOptions options;
    c.change(options);
    // Each accepted row is checked on its own fresh options, as in the other tables.
    EXPECT_EQ(validation_message(options), "(accepted)") << c.what;
  }
}

}  // namespace
}  // namespace ctranslate2
