/*
 * Exercises Translator against a tiny NLLB-shaped model, written once per suite into a temporary
 * folder. The tests cover batch translation with target prefixes, sub-batch splitting, worker
 * failures reaching the caller, concurrent callers and refused openings. They also check how ruy
 * contexts and threads are created and released per opening thread and per worker. Tests that
 * count contexts or threads run the opening on a fresh std::thread. That way the opener's context
 * is created and given back inside the test, and the counts can return to their starting values.
 */
#include "ctranslate2/translator.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <ruy/ruy.h>

#include "cpu/backend.h"
#include "tiny_nllb.h"
#include "tsn_test/exception_text.h"
#include "tsn_test/scoped_env.h"
#include "tsn_test/temp_dir.h"
#include "tsn_test/threads.h"

namespace ctranslate2 {
namespace {

using tsn_test::process_thread_count;
using tsn_test::settled_thread_count;
using Tokens = std::vector<std::vector<std::string>>;

class TranslatorTest : public ::testing::Test {
 protected:
  // The model is written once for the whole suite; every test, including the derived parameterized
  // fixtures, opens the same model_dir.
  static void SetUpTestSuite() {
    model_folder = std::make_unique<tsn_test::TempDir>("ct2_translator_test");
    model_dir = model_folder->path();
    tsn_test::TinyNllbOptions options;
    options.tokens = tsn_test::default_tiny_tokens();
    tsn_test::write_tiny_nllb(model_dir, options);
  }

  // Removing the folder after the last test deletes the model files.
  static void TearDownTestSuite() { model_folder.reset(); }

  // Greedy decoding (beam 1) capped at 6 steps keeps each call short. Tests that compare two calls
  // rely on it giving the same hypotheses for the same input.
  static TranslationOptions short_greedy() {
    TranslationOptions options;
    options.beam_size = 1;
    options.max_decoding_length = 6;
    return options;
  }

  // Wraps a per-replica thread count in a pool config; the context tests read it back as the ruy
  // context's max_num_threads.
  static ReplicaPoolConfig threads(size_t count) {
    ReplicaPoolConfig config;
    config.num_threads_per_replica = count;
    return config;
  }

  // Opens on CPU with INT8 weights, device index 0 and no tensor parallelism. Only the pool config
  // varies between tests.
  static std::unique_ptr<Translator> open(const ReplicaPoolConfig& config = threads(1)) {
    return std::make_unique<Translator>(model_dir, Device::CPU, ComputeType::INT8,
                                        std::vector<int>{0}, false, config);
  }

  // Static inline members are shared by this fixture and both parameterized fixtures derived from
  // it.
  static inline std::unique_ptr<tsn_test::TempDir> model_folder;
  static inline std::string model_dir;
};

// Three sources in different languages plus one holding only the end token, so a source with no
// content still takes part in every batch.
const Tokens kSources = {{"eng_Latn", "\u2581the", "\u2581cat", "s", ".", "</s>"},
                         {"fra_Latn", "\u2581le", "\u2581chat", "</s>"},
                         {"deu_Latn", "\u2581die", "\u2581Katze", ".", "</s>"},
                         {"</s>"}};
// One target-language token per source, at the same index. The first output token of result i must
// equal kPrefixes[i][0].
const Tokens kPrefixes = {{"fra_Latn"}, {"deu_Latn"}, {"eng_Latn"}, {"fra_Latn"}};

TEST_F(TranslatorTest, TranslatesEachSourceWithItsOwnPrefixInOrder) {
  auto translator = open();
  const auto results = translator->translate_batch(kSources, kPrefixes, short_greedy());
  ASSERT_EQ(results.size(), kSources.size());
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_FALSE(results[i].output().empty()) << "source " << i;
    // Each source gets a different prefix, so a matching first token shows both that prefixes are
    // paired with their own source and that results keep input order.
    EXPECT_EQ(results[i].output().front(), kPrefixes[i][0]) << "source " << i;
  }
}

// One way to split a batch: the size limit and whether it counts examples or tokens.
struct SplitCase {
  size_t max_batch_size;
  BatchType batch_type;
};

class TranslatorSplitTest : public TranslatorTest,
                            public ::testing::WithParamInterface<SplitCase> {};

// Splitting may regroup the sources but must not change any hypothesis or the order of results.
TEST_P(TranslatorSplitTest, SplittingTheInputChangesNoResult) {
  auto translator = open();
  const auto whole = translator->translate_batch(kSources, kPrefixes, short_greedy());
  const auto split = translator->translate_batch(kSources, kPrefixes, short_greedy(),
                                                 GetParam().max_batch_size, GetParam().batch_type);
  ASSERT_EQ(split.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i)
    EXPECT_EQ(split[i].hypotheses, whole[i].hypotheses) << "source " << i;
}

// The sources are 6, 4, 5 and 1 tokens long. The cases cover one example per batch, an uneven 3 +
// 1 split, and token budgets of 5 and 1, both below the longest source.
INSTANTIATE_TEST_SUITE_P(Batches, TranslatorSplitTest,
                         ::testing::Values(SplitCase{1, BatchType::Examples},
                                           SplitCase{3, BatchType::Examples},
                                           SplitCase{5, BatchType::Tokens},
                                           SplitCase{1, BatchType::Tokens}));

TEST_F(TranslatorTest, WithoutPrefixesEverySourceStillGetsAResult) {
  auto translator = open();
  EXPECT_EQ(translator->translate_batch(kSources, short_greedy()).size(), kSources.size());
  // An empty input returns an empty result list rather than failing.
  EXPECT_TRUE(translator->translate_batch(Tokens(), short_greedy()).empty());
}

TEST_F(TranslatorTest, AFailureOnTheWorkerIsRethrownToTheCaller) {
  auto translator = open();
  TranslationOptions invalid = short_greedy();
  // A beam of 0 is refused on the worker with the same message validate gives. The follow-up call
  // then checks that the worker survived the failure.
  invalid.beam_size = 0;
  try {
    translator->translate_batch(kSources, kPrefixes, invalid);
    FAIL() << "invalid options were accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The beam size must be > 0");
  }
  // The worker goes on serving.
  EXPECT_EQ(translator->translate_batch(kSources, kPrefixes, short_greedy()).size(),
            kSources.size());
}

TEST_F(TranslatorTest, RefusesAPrefixListThatDoesNotMatchTheSources) {
  auto translator = open();
  // One prefix for four sources is refused up front with invalid_argument.
  EXPECT_THROW(translator->translate_batch(kSources, Tokens{{"fra_Latn"}}, short_greedy()),
               std::invalid_argument);
}

TEST_F(TranslatorTest, CallersOnSeveralThreadsEachGetTheirOwnTranslation) {
  auto translator = open();
  std::vector<std::vector<TranslationResult>> expected;
  // Expected results are taken serially first, one source per call, so the concurrent calls have a
  // reference to match.
  for (size_t i = 0; i < kSources.size(); ++i)
    expected.push_back(translator->translate_batch({kSources[i]}, {kPrefixes[i]}, short_greedy()));

  std::vector<std::vector<TranslationResult>> received(kSources.size());
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kSources.size(); ++i) {
    // Each thread captures its own i by value and writes only received[i], so no two threads touch
    // the same element. Three rounds give the calls a chance to overlap.
    callers.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round)
        received[i] = translator->translate_batch({kSources[i]}, {kPrefixes[i]}, short_greedy());
    });
  }
  // All callers are joined before received is read.
  for (std::thread& caller : callers) caller.join();
  for (size_t i = 0; i < kSources.size(); ++i) {
    ASSERT_EQ(received[i].size(), 1u);
    EXPECT_EQ(received[i][0].hypotheses, expected[i][0].hypotheses) << "caller " << i;
  }
}

// One refused way of opening, with the exact text the engine is expected to throw.
struct RefusedOpening {
  Device device;
  int device_index;
  bool tensor_parallel;
  const char* message;
};

class TranslatorRefusalTest : public TranslatorTest,
                              public ::testing::WithParamInterface<RefusedOpening> {};

TEST_P(TranslatorRefusalTest, FailsWithTheEnginesMessageAndLeavesNoThread) {
  const RefusedOpening& c = GetParam();
  // The process thread count is taken before the opening; the count after it must match, so a
  // refused opening may leave no thread running.
  const size_t threads_before = process_thread_count();
  EXPECT_EQ(tsn_test::exception_text([&] {
              // The constructor throws inside exception_text, which returns the thrown text for
              // comparison.
              Translator translator(model_dir, c.device, ComputeType::INT8, {c.device_index},
                                    c.tensor_parallel);
            }),
            c.message);
  EXPECT_EQ(settled_thread_count(threads_before), threads_before);
}

// The loader decides these refusals and its tests hold the full table; here one case per argument
// shows that the translator hands the device, the index and tensor parallelism on to it.
INSTANTIATE_TEST_SUITE_P(
    Openings, TranslatorRefusalTest,
    ::testing::Values(RefusedOpening{Device::CUDA, 0, false, "unsupported device Device::CUDA"},
                      RefusedOpening{Device::CPU, 1, false, "Invalid CPU device index: 1"},
                      RefusedOpening{Device::CPU, 0, true,
                                     "Tensor parallelism is not supported by this CPU build"}));

// Runs on a new thread so the opener's ruy context starts fresh. The test then shows that later
// openings on that thread reuse the same context and overwrite its maximum thread count each time.
TEST_F(TranslatorTest, OpeningsOnOneThreadShareItsContextAndSetItsMaximumEachTime) {
  const int contexts_before = ruy::observe::live_contexts();
  std::thread([&] {
    auto first = open(threads(2));
    ruy::Context* context = cpu::get_ruy_context();
    EXPECT_EQ(context->max_num_threads(), 2);

    auto second = open(threads(3));
    EXPECT_EQ(cpu::get_ruy_context(), context);
    EXPECT_EQ(context->max_num_threads(), 3);

    // A failed opening sets it too: the thread count comes before the model is read.
    EXPECT_THROW(
        Translator(model_dir + "/missing", Device::CPU, ComputeType::INT8, {0}, false, threads(1)),
        std::runtime_error);
    EXPECT_EQ(cpu::get_ruy_context(), context);
    EXPECT_EQ(context->max_num_threads(), 1);
    // One context here and one per worker.
    EXPECT_EQ(ruy::observe::live_contexts(), contexts_before + 3);
  }).join();
  // Ending the thread destroys both translators and the opener's context, bringing the count back
  // to where it began.
  EXPECT_EQ(ruy::observe::live_contexts(), contexts_before);
}

TEST_F(TranslatorTest, ClosingEndsTheWorkerAndItsContextWhileTheOpenersContextStays) {
  const int contexts_before = ruy::observe::live_contexts();
  const int ruy_threads_before = ruy::observe::live_threads();
  const size_t threads_before = process_thread_count();
  std::thread([&] {
    auto translator = open(threads(2));
    ruy::Context* opener_context = cpu::get_ruy_context();
    EXPECT_EQ(translator->translate_batch(kSources, kPrefixes, short_greedy()).size(),
              kSources.size());
    // At least the opener's context and the worker's; the check is a lower bound.
    EXPECT_GE(ruy::observe::live_contexts(), contexts_before + 2);

    // Destroying the translator must end its worker along with the worker's ruy context and
    // threads.
    translator.reset();
    // Only the opener's context is left, with whatever threads it started itself.
    EXPECT_EQ(ruy::observe::live_contexts(), contexts_before + 1);
    // What remains of ruy's threads belongs to the opener's context alone, counted through
    // context_threads.
    EXPECT_EQ(ruy::observe::live_threads(),
              ruy_threads_before + ruy::observe::context_threads(opener_context));
    EXPECT_EQ(cpu::get_ruy_context(), opener_context);
  }).join();
  // The opening thread gave its context back when it ended, and left no thread behind.
  EXPECT_EQ(ruy::observe::live_contexts(), contexts_before);
  EXPECT_EQ(ruy::observe::live_threads(), ruy_threads_before);
  // After the opening thread ends, the process returns to its starting thread count.
  EXPECT_EQ(settled_thread_count(threads_before), threads_before);
}

TEST_F(TranslatorTest, AnOmpNumThreadsThatIsNotANumberFailsTheOpeningBeforeAnyContext) {
  // A value stoi cannot parse makes the opening throw invalid_argument("stoi"). The test requires
  // that this happens before any ruy context exists.
  tsn_test::ScopedEnv env("OMP_NUM_THREADS", "abc");
  const int contexts_before = ruy::observe::live_contexts();
  std::thread([&] {
    try {
      Translator translator(model_dir, Device::CPU, ComputeType::INT8, {0},
                            /*tensor_parallel=*/false);
      ADD_FAILURE() << "the translator opened";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "stoi");
    }
    // The contexts count is unchanged, so the opening failed before creating one.
    EXPECT_EQ(ruy::observe::live_contexts(), contexts_before);
  }).join();
}

}  // namespace
}  // namespace ctranslate2
