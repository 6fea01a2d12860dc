// Openings that the engine refuses before it reads a model: the device choice, the device index,
// the thread-count setting and a missing model directory, and how their messages are reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tsn_nllb_shim.h"
#include "tsn_test/output_capture.h"
#include "tsn_test/scoped_env.h"

namespace {

const char kMissingModelDir[] = "/nonexistent/lexivane/model";

struct OpenResult {
  bool opened;
  std::string error;
  std::string stderr_text;
};

OpenResult open_missing_model(const char* device, int device_index,
                              const std::string& model_dir = kMissingModelDir) {
  tsn_test::StderrCapture capture;
  tsn_nllb_handle* handle = tsn_nllb_init(model_dir.c_str(), "tok.model", device, device_index);
  OpenResult result{handle != nullptr, tsn_nllb_last_error(), capture.finish()};
  tsn_nllb_destroy(handle);
  return result;
}

TEST(OpenFailures, UnsupportedDeviceNameWarnsOnceAndFallsBackToCpu) {
  const char* names[] = {"CPU", "CUDA", "gpu", " cpu", "", "cuda ", "cpu\xC3\xA9"};
  const std::string cpu_refusal = open_missing_model("cpu", 0).error;
  for (const char* name : names) {
    SCOPED_TRACE(std::string("device '") + name + "'");
    const OpenResult result = open_missing_model(name, 0);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.stderr_text, std::string("tsn_nllb_init: unsupported device '") + name +
                                      "', falling back to cpu\n");
    // Fell back to the CPU: refused for the missing model, as "cpu" is, not as a device.
    EXPECT_EQ(result.error, cpu_refusal);
  }
}

TEST(OpenFailures, KnownDeviceNamesPrintNothing) {
  for (const char* name : {static_cast<const char*>(nullptr), "cpu", "cuda"}) {
    SCOPED_TRACE(name == nullptr ? "(null)" : name);
    EXPECT_EQ(open_missing_model(name, 0).stderr_text, "");
  }
}

TEST(OpenFailures, MissingModelDirectoryReportsTheEngineMessage) {
  const OpenResult result = open_missing_model("cpu", 0);
  EXPECT_FALSE(result.opened);
  EXPECT_EQ(result.error, std::string("tsn_nllb_init: Unable to open file 'model.bin' in model '") +
                              kMissingModelDir + "'");
}

// The engine decides these refusals (its model loader's tests hold the full table). Here: its text
// arrives behind "tsn_nllb_init: ", and the device the shim picks from a name (NULL and unknown
// names mean the CPU) reaches the engine with the index as given.
TEST(OpenFailures, DeviceRefusalsComeBeforeTheModelIsRead) {
  struct Case {
    const char* device;
    int index;
    const char* message;
  };
  const Case cases[] = {
      {"cuda", 0, "tsn_nllb_init: unsupported device Device::CUDA"},
      {nullptr, 7, "tsn_nllb_init: Invalid CPU device index: 7"},
      {"gpu", 2, "tsn_nllb_init: Invalid CPU device index: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const OpenResult result = open_missing_model(c.device, c.index);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.error, c.message);
  }
}

TEST(OpenFailures, NegativeDeviceIndexMeansZero) {
  // Index 0 passes the device test, so the refusal is the missing model's.
  EXPECT_EQ(open_missing_model("cpu", -5).error, open_missing_model("cpu", 0).error);
}

// The engine reads OMP_NUM_THREADS (its thread-count tests hold the full table); its refusal
// reaches the caller.
TEST(OpenFailures, ThreadCountThatIsNotANumberFailsWithStoi) {
  tsn_test::ScopedEnv env("OMP_NUM_THREADS", "abc");
  const OpenResult result = open_missing_model("cpu", 0);
  EXPECT_FALSE(result.opened);
  EXPECT_EQ(result.error, "tsn_nllb_init: stoi");
}

// The engine's message names the model directory, so a long directory name makes a long message.
std::string long_directory(size_t length, const std::string& tail = "") {
  std::string dir = "/nonexistent";
  while (dir.size() + tail.size() < length)
    dir += (length - dir.size() - tail.size() > 8) ? "/abcdefg" : "x";
  return dir + tail;
}

TEST(OpenFailures, LongMessagesAreCutTo1023BytesPrefixIncluded) {
  const std::string short_dir = long_directory(20);
  const std::string short_message = open_missing_model("cpu", 0, short_dir).error;
  const size_t framing = short_message.size() - short_dir.size();  // everything but the dir

  // A message of exactly 1023 bytes stands whole; one byte more loses its last byte.
  const std::string dir_1023 = long_directory(1023 - framing);
  const std::string whole = open_missing_model("cpu", 0, dir_1023).error;
  EXPECT_EQ(whole.size(), 1023u);
  EXPECT_EQ(whole.back(), '\'');

  const std::string dir_1024 = long_directory(1024 - framing);
  const std::string cut = open_missing_model("cpu", 0, dir_1024).error;
  ASSERT_EQ(cut.size(), 1023u);
  EXPECT_EQ(cut, whole.substr(0, 1022) + dir_1024.back());
  EXPECT_EQ(cut.compare(0, 15, "tsn_nllb_init: "), 0);

  // A directory of 3000 bytes: the text is still the message's first 1023 bytes.
  const std::string dir_long = long_directory(3000);
  const std::string long_cut = open_missing_model("cpu", 0, dir_long).error;
  ASSERT_EQ(long_cut.size(), 1023u);
  const size_t dir_start = short_message.find(short_dir);
  EXPECT_EQ(long_cut.substr(dir_start), dir_long.substr(0, 1023 - dir_start));
}

}  // namespace
