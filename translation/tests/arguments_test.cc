// Argument tests of the opening and translating calls: which test comes first and what it says.
// None of these cases reaches the inference engine.
#include <gtest/gtest.h>

#include <string>

#include "ruy/ruy.h"
#include "tsn_nllb_shim.h"
#include "tsn_test/output_capture.h"
#include "tsn_test/threads.h"

namespace {

// These are the expected error texts, matched whole; both translating calls report with the
// tsn_nllb_translate prefix.
const char kInitNull[] = "tsn_nllb_init: model_dir and spm_path must be non-NULL";
const char kCodesNull[] =
    "tsn_nllb_translate: src_lang_flores and tgt_lang_flores must be non-NULL";
const char kNullHandle[] = "tsn_nllb_translate: null handle";
const char kNullText[] = "tsn_nllb_translate: src_text must be non-NULL";

// Stands in for an open handle in cases where an earlier test must refuse the call.
tsn_nllb_handle* const kNeverUsedHandle = reinterpret_cast<tsn_nllb_handle*>(0x1);

struct InitCase {
  const char* model_dir;
  const char* spm_path;
  const char* device;
};

// Each case has at least one null path, paired with a device name that is valid, unknown, empty or
// has a leading space. So the null test must come first: no warning on standard error, no new
// thread, and only the null-path message.
TEST(InitArguments, NullPathsFailFirstSilentlyAndStartNothing) {
  const InitCase cases[] = {
      {nullptr, "tok.model", nullptr}, {"model", nullptr, "cpu"}, {nullptr, nullptr, "cuda"},
      {nullptr, "tok.model", "GPU"},   {"model", nullptr, ""},    {nullptr, nullptr, " cpu"},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.device == nullptr ? "(null device)" : c.device);
    const size_t threads_before = tsn_test::process_thread_count();
    tsn_test::StderrCapture capture;
    // Index 3, which the CPU would refuse, shows that the device index is not checked either.
    EXPECT_EQ(tsn_nllb_init(c.model_dir, c.spm_path, c.device, 3), nullptr);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_STREQ(tsn_nllb_last_error(), kInitNull);
    EXPECT_EQ(tsn_test::process_thread_count(), threads_before);
    // Not even the calling thread's compute settings were touched.
    EXPECT_EQ(ruy::observe::live_contexts(), 0);
  }
}

// name labels the case in failure output; message is the exact error text expected.
struct TranslateCase {
  const char* name;
  tsn_nllb_handle* handle;
  const char* text;
  const char* src;
  const char* tgt;
  const char* message;
};

// The short form checks the codes first, so any null code gives kCodesNull even with a null handle
// or text; then it checks the handle, then the text. Empty codes are not null, so they go on to
// the handle test.
TEST(TranslateArguments, ShortFormTestsCodesBeforeHandleAndText) {
  const TranslateCase cases[] = {
      {"null target, null handle", nullptr, nullptr, "eng_Latn", nullptr, kCodesNull},
      {"null source, null handle", nullptr, "text", nullptr, "fra_Latn", kCodesNull},
      {"both codes null", kNeverUsedHandle, nullptr, nullptr, nullptr, kCodesNull},
      {"codes given, null handle and text", nullptr, nullptr, "eng_Latn", "fra_Latn", kNullHandle},
      {"empty codes pass their test", nullptr, "text", "", "", kNullHandle},
      {"null text", kNeverUsedHandle, nullptr, "eng_Latn", "fra_Latn", kNullText},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tsn_nllb_translate(c.handle, c.text, c.src, c.tgt, 2), nullptr);
    EXPECT_STREQ(tsn_nllb_last_error(), c.message);
  }
}

// The long form takes null codes as not given, so the handle is checked first, then the text. Beam
// 1, no n-gram limit, penalty 1 and length 16 are all in range.
TEST(TranslateArguments, LongFormTestsHandleBeforeTextAndAcceptsNullCodes) {
  const TranslateCase cases[] = {
      {"null handle and text", nullptr, nullptr, "eng_Latn", "fra_Latn", kNullHandle},
      {"null handle, null codes", nullptr, "text", nullptr, nullptr, kNullHandle},
      {"null text, null codes", kNeverUsedHandle, nullptr, nullptr, nullptr, kNullText},
      {"null text", kNeverUsedHandle, nullptr, "eng_Latn", "fra_Latn", kNullText},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tsn_nllb_translate_ex(c.handle, c.text, c.src, c.tgt, 1, 0, 1.0f, 16), nullptr);
    EXPECT_STREQ(tsn_nllb_last_error(), c.message);
  }
}

}  // namespace
