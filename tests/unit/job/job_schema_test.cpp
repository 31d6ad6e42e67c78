#include "job/job_schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job_reader.hpp"

namespace {

// A value of each type that differs from every default of the raw job.
std::string sample(job::FieldType type) {
  switch (type) {
    case job::FieldType::Text:
      return R"("x")";
    case job::FieldType::U32:
      return "7";
    case job::FieldType::F64:
      return "2.5";
    case job::FieldType::U32List:
      return "[3]";
    case job::FieldType::Pruning:
      return R"({"margin":0.5})";
  }
  return "null";
}

// A field the table names but the reader does not keep, or keeps in another
// field's member, would pass the reader's own cases: each field given alone
// must leave a raw job unlike the bare one and unlike every other field's.
TEST(JobSchema, EveryFieldLandsInAMemberOfItsOwn) {
  // The required fields, each named by its own key, except `skip`.
  const auto required_but = [](std::string_view skip) {
    std::string members;
    for (const auto& f : job::job_fields)
      if (f.required && f.key != skip)
        members += "\"" + std::string(f.key) + "\":\"" + std::string(f.key) + "\",";
    return members;
  };
  std::string bare = required_but("");
  bare.pop_back();
  const auto base = job::read_raw_job("{" + bare + "}");
  ASSERT_TRUE(base) << base.error().display();
  std::vector<job::RawJob> read;
  for (const auto& field : job::job_fields) {
    SCOPED_TRACE(std::string(field.key));
    const auto got = job::read_raw_job("{" + required_but(field.key) + "\"" +
                                       std::string(field.key) + "\":" + sample(field.type) + "}");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_FALSE(*got == *base);
    for (const auto& earlier : read) EXPECT_FALSE(*got == earlier);
    read.push_back(*got);
  }
}

// The blocks are read by parse_json from the text; the raw reader passes
// over them, whatever their shape.
TEST(JobSchema, TheRawReaderPassesOverTheBlocks) {
  for (const auto block : job::job_blocks) {
    SCOPED_TRACE(std::string(block));
    EXPECT_TRUE(job::read_raw_job(R"({"baseUrl":"u","model":"m","profile":"p",")" +
                                  std::string(block) + R"(":[{"any":1}]})"));
  }
}

}  // namespace
