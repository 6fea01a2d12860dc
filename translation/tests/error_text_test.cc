// The per-thread error text: its writer, its cut at 1023 bytes and which calls keep it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tsn_nllb_shim.h"
#include "tsn_nllb_shim_internal.h"

namespace {

const char kNullArgumentsMessage[] = "tsn_nllb_init: model_dir and spm_path must be non-NULL";

// Runs `fn` on a new thread and waits for it.
template <typename Fn>
void on_new_thread(Fn fn) {
  std::thread thread(fn);
  thread.join();
}

TEST(ErrorText, FreshThreadReadsEmpty) {
  on_new_thread([] {
    const char* text = tsn_nllb_last_error();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
  });
}

TEST(ErrorText, NullMessageBecomesUnknownError) {
  on_new_thread([] {
    tsn_nllb::set_error(nullptr);
    EXPECT_STREQ(tsn_nllb_last_error(), "(unknown error)");
  });
}

TEST(ErrorText, KeepsAtMost1023Bytes) {
  struct Case {
    size_t message_length;
    size_t kept_length;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {1022, 1022}, {1023, 1023}, {1024, 1023}, {5000, 1023}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_length);
    std::string message(c.message_length, 'x');
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
    tsn_nllb::set_error(message.c_str());
    const char* text = tsn_nllb_last_error();
    EXPECT_EQ(std::strlen(text), c.kept_length);
    EXPECT_EQ(std::string(text), message.substr(0, c.kept_length));
  }
}

TEST(ErrorText, CutMayEndInsideUtf8Sequence) {
  // 1022 ASCII bytes, then "é" (0xC3 0xA9): only its first byte fits.
  const std::string message = std::string(1022, 'a') + "\xC3\xA9" + "tail";
  tsn_nllb::set_error(message.c_str());
  const std::string text = tsn_nllb_last_error();
  ASSERT_EQ(text.size(), 1023u);
  EXPECT_EQ(text.back(), '\xC3');
  EXPECT_EQ(text, message.substr(0, 1023));
}

TEST(ErrorText, ShorterMessageLeavesTheOldTailBehindItsEnd) {
  tsn_nllb::set_error(std::string(40, 'L').c_str());
  tsn_nllb::set_error("short");
  const char* text = tsn_nllb_last_error();
  EXPECT_STREQ(text, "short");
  // Bytes past the terminator are not rewritten; readers stop at the first zero byte.
  EXPECT_EQ(std::string(text + 6, 34), std::string(34, 'L'));
}

TEST(ErrorText, SameAddressOnOneThreadDifferentOnTwo) {
  const char* here = tsn_nllb_last_error();
  EXPECT_EQ(here, tsn_nllb_last_error());
  const char* there_first = nullptr;
  const char* there_second = nullptr;
  on_new_thread([&] {
    there_first = tsn_nllb_last_error();
    there_second = tsn_nllb_last_error();
  });
  EXPECT_EQ(there_first, there_second);
  EXPECT_NE(here, there_first);
}

TEST(ErrorText, OneThreadsFailureDoesNotShowInAnother) {
  tsn_nllb::set_error("main thread message");
  std::string other_before, other_after;
  on_new_thread([&] {
    other_before = tsn_nllb_last_error();
    EXPECT_EQ(tsn_nllb_init(nullptr, nullptr, nullptr, 0), nullptr);
    other_after = tsn_nllb_last_error();
  });
  EXPECT_EQ(other_before, "");
  EXPECT_EQ(other_after, kNullArgumentsMessage);
  EXPECT_STREQ(tsn_nllb_last_error(), "main thread message");
}

TEST(ErrorText, KeptAcrossCallsThatDoNotOpenOrTranslate) {
  ASSERT_EQ(tsn_nllb_init(nullptr, "x", "cpu", 0), nullptr);
  ASSERT_STREQ(tsn_nllb_last_error(), kNullArgumentsMessage);

  tsn_nllb_destroy(nullptr);
  tsn_nllb_free_string(nullptr);
  tsn_nllb_last_error();
  tsn_nllb_shim_api_version();
  tsn_nllb_backend_name();
  EXPECT_STREQ(tsn_nllb_last_error(), kNullArgumentsMessage);
}

TEST(ErrorText, EachFailedCallReplacesTheEarlierMessage) {
  // Each call fails with its own message, shorter than the one before it, which must stand
  // alone. (That a call empties the text as it starts shows only when it then succeeds: see
  // the opening and translating tests.)
  ASSERT_EQ(tsn_nllb_translate(nullptr, "x", nullptr, "fra_Latn", 1), nullptr);
  EXPECT_STREQ(tsn_nllb_last_error(),
               "tsn_nllb_translate: src_lang_flores and tgt_lang_flores must be non-NULL");
  ASSERT_EQ(tsn_nllb_translate_ex(nullptr, "x", "a", "b", 1, 0, 1.0f, 10), nullptr);
  EXPECT_STREQ(tsn_nllb_last_error(), "tsn_nllb_translate: null handle");
  ASSERT_EQ(tsn_nllb_init(nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_STREQ(tsn_nllb_last_error(), kNullArgumentsMessage);
}

TEST(InterfaceConstants, VersionAndBackendName) {
  EXPECT_EQ(tsn_nllb_shim_api_version(), 2);
  const char* name = tsn_nllb_backend_name();
  EXPECT_STREQ(name, "cpu");
  EXPECT_EQ(name, tsn_nllb_backend_name());
  const char* name_elsewhere = nullptr;
  on_new_thread([&] { name_elsewhere = tsn_nllb_backend_name(); });
  EXPECT_EQ(name, name_elsewhere);
}

}  // namespace
