/*
 * Checks how failure_saying() shortens a failure's words: up to 200 characters stay whole, longer
 * text keeps its first 200 and gains an ellipsis, and the stage passes through unchanged.
 */
#include "records/request_sample.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace records {
namespace {

TEST(FailureSaying, CutsTheWordsAtTwoHundredCharactersNotBytes) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string e_acute = "\xC3\xA9";
  std::string accented;
  // 201 characters of two bytes each make 402 bytes, so the expected cut falls at byte 400. A cut
  // counted in bytes would keep only 100 characters.
  for (int i = 0; i < 201; ++i) accented += e_acute;
  struct Case {
    const char* name;
    std::string words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short", "Connection refused", "Connection refused"},
      {"exactly 200", std::string(200, 'a'), std::string(200, 'a')},
      {"201", std::string(201, 'a'), std::string(200, 'a') + ellipsis},
      {"two-byte characters", accented, accented.substr(0, 400) + ellipsis},
      {"a stray byte counts as one", "\xFF" + std::string(200, 'a'),
       "\xFF" + std::string(199, 'a') + ellipsis},
  };
  for (const auto& c : cases) {
    const RequestFailure f = failure_saying(FailureStage::stream_broken, c.words);
    EXPECT_EQ(f.stage, FailureStage::stream_broken) << c.name;
    EXPECT_EQ(f.message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace records
