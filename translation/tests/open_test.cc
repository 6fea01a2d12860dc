// Opening and closing translators over a real (tiny) model directory and tokenizer model.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "ruy/ruy.h"
#include "tiny_translation_model.h"
#include "tsn_nllb_shim.h"
#include "tsn_test/output_capture.h"
#include "tsn_test/temp_dir.h"
#include "tsn_test/threads.h"

namespace {

// Shares one tiny model, steered to "▁a", across the suite: it is built once in SetUpTestSuite and
// freed in TearDownTestSuite. Every translation with it is the target code followed by "▁a"
// repeated, so the expected text is known.
class OpenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { model_ = TinyTranslationModel::steered("▁a"); }
  static void TearDownTestSuite() { model_.reset(); }
  // Returns a pointer into the model's own path string, so it stays valid only between suite setup
  // and teardown.
  static const char* model_dir() { return model_->dir().c_str(); }

  static std::unique_ptr<TinyTranslationModel> model_;
};

std::unique_ptr<TinyTranslationModel> OpenTest::model_;

TEST_F(OpenTest, KnownDeviceNamesOpenSilently) {
  // The null entry is cast so that the initializer list has the single element type const char*.
  // init maps a null device and "cpu" both to the CPU without printing anything.
  for (const char* device : {static_cast<const char*>(nullptr), "cpu"}) {
    SCOPED_TRACE(device == nullptr ? "(null)" : device);
    tsn_test::StderrCapture capture;
    tsn_nllb_handle* handle = tsn_nllb_init(model_dir(), kTinySpmModel, device, 0);
    const std::string printed = capture.finish();
    ASSERT_NE(handle, nullptr) << tsn_nllb_last_error();
    EXPECT_EQ(printed, "");
    EXPECT_STREQ(tsn_nllb_last_error(), "");
    tsn_nllb_destroy(handle);
  }
}

TEST_F(OpenTest, SuccessfulOpeningEmptiesAnEarlierMessage) {
  // A null model_dir is refused before anything is loaded and leaves a message. The successful
  // init below must empty it, because init clears the text first.
  ASSERT_EQ(tsn_nllb_init(nullptr, kTinySpmModel, "cpu", 0), nullptr);
  ASSERT_STRNE(tsn_nllb_last_error(), "");
  tsn_nllb_handle* handle = tsn_nllb_init(model_dir(), kTinySpmModel, "cpu", 0);
  ASSERT_NE(handle, nullptr) << tsn_nllb_last_error();
  EXPECT_STREQ(tsn_nllb_last_error(), "");
  tsn_nllb_destroy(handle);
}

TEST_F(OpenTest, UnknownDeviceNameWarnsThenOpensOnCpu) {
  tsn_test::StderrCapture capture;
  tsn_nllb_handle* handle = tsn_nllb_init(model_dir(), kTinySpmModel, "GPU", 0);
  const std::string printed = capture.finish();
  ASSERT_NE(handle, nullptr) << tsn_nllb_last_error();
  // Any name other than "cpu" or "cuda" prints exactly this line to stderr and still opens. The
  // warning is not an error, so the error text stays empty.
  EXPECT_EQ(printed, "tsn_nllb_init: unsupported device 'GPU', falling back to cpu\n");
  EXPECT_STREQ(tsn_nllb_last_error(), "");
  tsn_nllb_destroy(handle);
}

TEST_F(OpenTest, NegativeDeviceIndexOpensAsZero) {
  // init turns a negative index into 0 before the engine sees it. With a maximum length of 3, the
  // output is the target code plus two "▁a"; the code is removed, which gives "a a".
  tsn_nllb_handle* handle = tsn_nllb_init(model_dir(), kTinySpmModel, "cpu", -5);
  ASSERT_NE(handle, nullptr) << tsn_nllb_last_error();
  char* text = tsn_nllb_translate_ex(handle, "a", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3);
  EXPECT_STREQ(text, "a a");
  tsn_nllb_free_string(text);
  tsn_nllb_destroy(handle);
}

TEST_F(OpenTest, TokenizerLoadFailureClosesTheTranslatorAndStops) {
  struct Case {
    const char* spm_path;
    const char* message;
  };
  const Case cases[] = {
      {"/nonexistent/tok.model",
       "tsn_nllb_init: SentencePiece load failed: Not found: \"/nonexistent/tok.model\": No such "
       "file or directory Error #2"},
      {"",
       "tsn_nllb_init: SentencePiece load failed: Not found: model file path should not be "
       "empty."},
  };
  // A first opening gives this thread its own matrix-multiplication context for good.
  tsn_nllb_destroy(tsn_nllb_init(model_dir(), kTinySpmModel, "cpu", 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spm_path);
    // Counted after the warm-up opening, so only the worker of the attempt below could change the
    // number.
    const int contexts_before = ruy::observe::live_contexts();
    // The translator and its worker are built before the tokenizer fails. handle.reset() in init
    // destroys them before init returns nullptr.
    EXPECT_EQ(tsn_nllb_init(model_dir(), c.spm_path, "cpu", 0), nullptr);
    EXPECT_STREQ(tsn_nllb_last_error(), c.message);
    // The worker started for the attempt has ended, giving its context back, before the call
    // returned.
    EXPECT_EQ(ruy::observe::live_contexts(), contexts_before);
  }
}

TEST_F(OpenTest, TokenizerPathThatIsNoRegularFileIsRefusedWithoutReadingIt) {
  // A named pipe nobody writes to would block the opening for ever, /dev/zero would fill memory.
  const tsn_test::TempDir dir("lexivane-spm");
  const std::string fifo = dir.file("tok.model");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The third path is the temporary directory itself. Like the pipe and /dev/zero, it exists but
  // is not a regular file, so load_tokenizer refuses all three before SentencePiece opens them.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(tsn_nllb_init(model_dir(), path.c_str(), "cpu", 0), nullptr);
    EXPECT_EQ(std::string(tsn_nllb_last_error()),
              "tsn_nllb_init: SentencePiece load failed: \"" + path + "\" is not a regular file");
  }
}

TEST_F(OpenTest, FileThatIsNoTokenizerModelIsRefused) {
  // The model directory's config.json is no SentencePiece model.
  const std::string not_a_model = model_->dir() + "/config.json";
  EXPECT_EQ(tsn_nllb_init(model_dir(), not_a_model.c_str(), "cpu", 0), nullptr);
  const std::string error = tsn_nllb_last_error();
  // rfind at position 0 checks only the prefix. The rest of the message comes from SentencePiece's
  // parser and is not pinned.
  EXPECT_EQ(error.rfind("tsn_nllb_init: SentencePiece load failed: Internal: ", 0), 0u) << error;
}

TEST_F(OpenTest, FailedOpeningThenSuccessfulTranslationLeavesTheTextEmpty) {
  // A null device opens on the CPU like "cpu".
  tsn_nllb_handle* handle = tsn_nllb_init(model_dir(), kTinySpmModel, nullptr, 0);
  ASSERT_NE(handle, nullptr) << tsn_nllb_last_error();
  ASSERT_EQ(tsn_nllb_init(model_dir(), "/nonexistent/tok.model", "cpu", 0), nullptr);
  ASSERT_STRNE(tsn_nllb_last_error(), "");

  // The error text is per thread and is cleared at the start of every translate call, so this
  // success wipes the earlier init failure.
  char* text = tsn_nllb_translate(handle, "a", "eng_Latn", "fra_Latn", 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(tsn_nllb_last_error(), "");
  tsn_nllb_free_string(text);

  // A second failure replaces the first message.
  ASSERT_EQ(tsn_nllb_init(nullptr, kTinySpmModel, "cpu", 0), nullptr);
  EXPECT_STREQ(tsn_nllb_last_error(), "tsn_nllb_init: model_dir and spm_path must be non-NULL");
  // destroy does not touch the error text, so the message survives closing.
  tsn_nllb_destroy(handle);
  EXPECT_STREQ(tsn_nllb_last_error(), "tsn_nllb_init: model_dir and spm_path must be non-NULL");
}

TEST_F(OpenTest, EachHandleHasItsOwnWorkerThread) {
  // Each successful init starts a worker thread, so the process's thread count must rise with
  // every handle.
  const size_t threads_before = tsn_test::process_thread_count();
  tsn_nllb_handle* first = tsn_nllb_init(model_dir(), kTinySpmModel, "cpu", 0);
  ASSERT_NE(first, nullptr) << tsn_nllb_last_error();
  const size_t threads_with_one = tsn_test::process_thread_count();
  tsn_nllb_handle* second = tsn_nllb_init(model_dir(), kTinySpmModel, "cpu", 0);
  ASSERT_NE(second, nullptr) << tsn_nllb_last_error();
  EXPECT_GT(threads_with_one, threads_before);
  EXPECT_GT(tsn_test::process_thread_count(), threads_with_one);

  // Both values are constants that do not depend on any handle.
  EXPECT_EQ(tsn_nllb_shim_api_version(), 2);
  EXPECT_STREQ(tsn_nllb_backend_name(), "cpu");

  // Each handle owns its translator and worker, so destroying the first leaves the second usable.
  tsn_nllb_destroy(first);
  char* text = tsn_nllb_translate_ex(second, "a", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3);
  EXPECT_STREQ(text, "a a");
  tsn_nllb_free_string(text);
  tsn_nllb_destroy(second);
}

// The int8 attempt is made to fail by making the calling thread's first matrix-multiplication
// context fail to construct (which the int8 attempt requests as it sets the thread count); the
// auto attempt then gets its context. Each case runs on a fresh thread, which has no context yet.
TEST_F(OpenTest, AutoAttemptFollowsAFailedInt8Attempt) {
  struct Case {
    const char* name;
    std::string model_dir;
    const char* spm_path;
    bool opens;
    std::string message;
  };
  // In the second case both attempts throw; retain_if_empty keeps only the int8 attempt's
  // bad_alloc text. In the third case the auto attempt loads the model but the tokenizer fails,
  // and init returns that message at once without trying further.
  const Case cases[] = {
      {"auto opens", model_->dir(), kTinySpmModel, true, ""},
      {"both fail: the int8 message wins", "/nonexistent/lexivane/model", kTinySpmModel, false,
       "tsn_nllb_init: std::bad_alloc"},
      {"auto's tokenizer failure is reported as such", model_->dir(), "", false,
       "tsn_nllb_init: SentencePiece load failed: Not found: model file path should not be "
       "empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new thread has no matrix-multiplication context yet. Arming the failure therefore makes
    // the int8 attempt's context construction throw, while the auto attempt's construction
    // succeeds.
    std::thread fresh([&] {
      ruy::observe::fail_next_context_construction_for_testing();
      tsn_nllb_handle* handle = tsn_nllb_init(c.model_dir.c_str(), c.spm_path, "cpu", 0);
      EXPECT_EQ(handle != nullptr, c.opens);
      // Compares the std::string message with the C string that is returned.
      EXPECT_EQ(tsn_nllb_last_error(), c.message);
      if (handle != nullptr) {
        char* text = tsn_nllb_translate_ex(handle, "a", "eng_Latn", "fra_Latn", 1, 0, 1.0f, 3);
        EXPECT_STREQ(text, "a a");
        tsn_nllb_free_string(text);
      }
      // A null handle is deleted as nullptr, which does nothing, so this call is harmless when the
      // opening failed.
      tsn_nllb_destroy(handle);
    });
    fresh.join();
  }
}

TEST_F(OpenTest, HandleClosesOnAnotherThread) {
  // A first opening gives this thread its own matrix-multiplication context for good.
  tsn_nllb_destroy(tsn_nllb_init(model_dir(), kTinySpmModel, "cpu", 0));
  // Taken after the warm-up, so the test thread's own lasting context is already included.
  const int contexts_before = ruy::observe::live_contexts();

  tsn_nllb_handle* handle = tsn_nllb_init(model_dir(), kTinySpmModel, "cpu", 0);
  ASSERT_NE(handle, nullptr) << tsn_nllb_last_error();
  // After a translation the worker surely holds its context.
  char* text = tsn_nllb_translate(handle, "a", "eng_Latn", "fra_Latn", 1);
  ASSERT_NE(text, nullptr) << tsn_nllb_last_error();
  tsn_nllb_free_string(text);
  // The new handle's worker holds a context of its own, which raises the count.
  EXPECT_GT(ruy::observe::live_contexts(), contexts_before);

  std::string closer_error_after;
  std::thread closer([&] {
    // A failing call on the closer thread sets that thread's "null handle" message. ASSERT here
    // leaves only the lambda.
    ASSERT_EQ(tsn_nllb_translate(nullptr, "x", "a", "b", 1), nullptr);
    tsn_nllb_destroy(handle);
    closer_error_after = tsn_nllb_last_error();
  });
  closer.join();
  // Closing kept the closer's message and ended the worker, which gave its contexts back.
  EXPECT_EQ(closer_error_after, "tsn_nllb_translate: null handle");
  // destroy joins the worker, and the ending worker's context is released, so the count returns to
  // its earlier value.
  EXPECT_EQ(ruy::observe::live_contexts(), contexts_before);
}

}  // namespace
