/*
 * Pins down what job::read_raw_job makes of a job text: the exact message and position for a
 * faulty one, and the values kept from a good one. A table of faults drives the first test. The
 * others build a text around the three required members and compare the RawJob, or part of it,
 * with a hand-made one. Range and type rules are covered here; the meaning of a profile or URL is
 * not.
 */
#include "job/job_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using error::ErrorKind;

// One faulty text with the message it must give. Reading stops at the first fault, so a row needs
// only enough text to reach it: {"baseUrl":null} reports the null and not the missing model. An
// object that lacks several required fields names one: "{}" reports baseUrl alone.
struct ReaderFault {
  std::string name;
  // Many syntax rows use the key "a", which is no job field. They show that a value is held to
  // JSON syntax even when its key is unknown.
  std::string text;
  // Compared in full, position included. A missing field is reported at the closing brace:
  // {"profile":"p","baseUrl":"u"} is 29 characters long, so column 29. A duplicate is reported at
  // the last quote of the second key: in {"model":"a","model":"b"} that key fills columns 14 to
  // 20, so column 20. With two accented letters before it, the `true` that ends at byte 35 is
  // reported at column 33.
  std::string message;  // the JobJson payload
};

// Columns are 1-based and name the byte where reading stopped: the last byte
// of a value of the wrong shape, the offending byte of a syntax fault, the
// last byte of a text that ended early.
const std::vector<ReaderFault> faults = {
    // Shape of the job object.
    {"empty_text", "", "EOF while parsing a value at line 1 column 1"},
    {"blank_text", " \n ", "EOF while parsing a value at line 2 column 1"},
    {"missing_base_url", "{}", "missing field `baseUrl` at line 1 column 2"},
    {"missing_model", R"({"profile":"p","baseUrl":"u"})",
     "missing field `model` at line 1 column 29"},
    {"missing_profile", R"({"baseUrl":"u","model":"m"})",
     "missing field `profile` at line 1 column 27"},
    {"duplicate_field", R"({"model":"a","model":"b"})",
     "duplicate field `model` at line 1 column 20"},
    {"duplicate_after_null", R"({"suite":null,"suite":"x"})",
     "duplicate field `suite` at line 1 column 21"},
    {"job_as_array", "[1,2]",
     "invalid type: sequence, expected struct RawJob with 15 elements at line 1 column 1"},
    {"job_as_string", R"("job")",
     "invalid type: string \"job\", expected struct RawJob with 15 elements at line 1 column 5"},
    {"job_as_null", "null",
     "invalid type: null, expected struct RawJob with 15 elements at line 1 column 4"},
    {"trailing_after_valid_job", R"({"baseUrl":"u","model":"m","profile":"p"} {})",
     "trailing characters at line 1 column 43"},
    // Field types.
    {"string_field_integer", "{\n  \"model\": 5\n}",
     "invalid type: integer `5`, expected a string at line 2 column 12"},
    {"string_field_null", R"({"baseUrl":null})",
     "invalid type: null, expected a string at line 1 column 15"},
    {"string_field_bool", R"({"profile":false})",
     "invalid type: boolean `false`, expected a string at line 1 column 16"},
    {"string_field_map", R"({"objective":{"a":1}})",
     "invalid type: map, expected a string at line 1 column 14"},
    {"max_parallel_null", R"({"maxParallel":null})",
     "invalid type: null, expected u32 at line 1 column 19"},
    {"max_parallel_negative", R"({"maxParallel":-1})",
     "invalid value: integer `-1`, expected u32 at line 1 column 17"},
    {"max_parallel_too_big", R"({"maxParallel":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
    {"max_parallel_beyond_i64", R"({"maxParallel":18446744073709551615})",
     "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 35"},
    {"max_parallel_fraction", R"({"maxParallel":1.5})",
     "invalid type: floating point `1.5`, expected u32 at line 1 column 18"},
    {"max_parallel_whole_real", R"({"maxParallel":2e0})",
     "invalid type: floating point `2.0`, expected u32 at line 1 column 18"},
    {"max_parallel_text", R"({"maxParallel":"4"})",
     "invalid type: string \"4\", expected u32 at line 1 column 18"},
    {"host_fact_negative", R"({"pcieMinGen":-3})",
     "invalid value: integer `-3`, expected u32 at line 1 column 16"},
    {"gpu_ids_null", R"({"gpuIds":null})",
     "invalid type: null, expected a sequence at line 1 column 14"},
    {"gpu_ids_negative", R"({"gpuIds":[0,-1]})",
     "invalid value: integer `-1`, expected u32 at line 1 column 15"},
    {"gpu_ids_map", R"({"gpuIds":{}})",
     "invalid type: map, expected a sequence at line 1 column 11"},
    {"real_field_text", R"({"lockedClockMhz":"fast"})",
     "invalid type: string \"fast\", expected f64 at line 1 column 24"},
    {"real_field_overflow", R"({"pcieBandwidthGbps":1e999})",
     "number out of range at line 1 column 26"},
    // The pruning block.
    {"pruning_missing_margin", R"({"pruning":{"bars":{}}})",
     "missing field `margin` at line 1 column 22"},
    {"pruning_not_object", R"({"pruning":1})",
     "invalid type: integer `1`, expected struct RawPruning with 3 elements at line 1 column 12"},
    {"pruning_margin_null", R"({"pruning":{"margin":null}})",
     "invalid type: null, expected f64 at line 1 column 25"},
    {"pruning_duplicate", R"({"pruning":{"margin":1,"margin":2}})",
     "duplicate field `margin` at line 1 column 31"},
    {"incumbent_fraction", R"({"pruning":{"margin":1,"incumbents":{"a":1.5}}})",
     "invalid type: floating point `1.5`, expected i64 at line 1 column 44"},
    {"incumbent_beyond_i64", R"({"pruning":{"margin":1,"incumbents":{"a":9223372036854775808}}})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 60"},
    {"incumbents_array", R"({"pruning":{"margin":1,"incumbents":[]}})",
     "invalid type: sequence, expected a map at line 1 column 37"},
    {"bars_text_value", R"({"pruning":{"margin":1,"bars":{"x":"y"}}})",
     "invalid type: string \"y\", expected f64 at line 1 column 38"},
    // Syntax.
    {"trailing_comma", R"({"a":1,})", "trailing comma at line 1 column 8"},
    {"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
    {"missing_comma", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {"missing_comma_in_list", R"({"gpuIds":[1 2]})", "expected `,` or `]` at line 1 column 14"},
    {"key_not_string", "{a:1}", "key must be a string at line 1 column 2"},
    {"bad_literal", R"({"a":tru})", "expected ident at line 1 column 6"},
    {"bad_number", R"({"a":-x})", "invalid number at line 1 column 7"},
    {"leading_zero", R"({"a":01})", "invalid number at line 1 column 7"},
    {"bad_escape", R"({"a":"\q"})", "invalid escape at line 1 column 8"},
    {"control_in_string", "{\"a\":\"x\ty\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    {"invalid_utf8_in_string", "{\"a\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
    {"binary_text", std::string("\x00\x01\x02", 3), "expected value at line 1 column 1"},
    {"comment", "{/* c */}", "key must be a string at line 1 column 2"},
    {"eof_in_string", R"({"a":"abc)", "EOF while parsing a string at line 1 column 9"},
    {"eof_in_object", "{\n", "EOF while parsing an object at line 1 column 2"},
    {"eof_after_colon", R"({"a":)", "EOF while parsing a value at line 1 column 5"},
    {"eof_in_list", R"({"gpuIds":[1)", "EOF while parsing a list at line 1 column 12"},
    // Columns count characters, not bytes; lines count newlines.
    {"column_counts_characters", "{\"model\":\"\xc3\xa9\xc3\xa9\",\"x\":1,\"gpuIds\":true}",
     "invalid type: boolean `true`, expected a sequence at line 1 column 33"},
    {"line_and_column", "{\n\"model\":\"m\",\n  \"gpuIds\":[\n    7,\n    -2]}",
     "invalid value: integer `-2`, expected u32 at line 5 column 6"},
    // Nesting is capped so deep input cannot exhaust the stack.
    {"nesting_limit", R"({"x":)" + std::string(100000, '['),
     "recursion limit exceeded at line 1 column 133"},
};

TEST(JobReader, Faults) {
  for (const auto& c : faults) {
    // Adds the row's name to a failure message, as the assertions below are shared by the whole
    // table.
    SCOPED_TRACE(c.name);
    const auto got = job::read_raw_job(c.text);
    // Leaves the test if the text was accepted, since error() has no meaning on a result that
    // holds a value. The rows after it are then not run; a failed EXPECT below lets the loop go
    // on.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::JobJson);
    EXPECT_EQ(got.error().payload, c.message);
  }
}

// Members without the braces, so a test can add its own after them. Text that is added must start
// with a comma.
constexpr std::string_view required = R"("baseUrl":"u","model":"m","profile":"p")";

// Sets each nullable field to null and expects the same RawJob as when they are left out.
// maxParallel and gpuIds are missing from the list because null is a fault for them, as the table
// above shows.
TEST(JobReader, NullOptionalFieldsAreAbsent) {
  const auto got = job::read_raw_job(
      "{" + std::string(required) +
      R"(,"objective":null,"pruning":null,"suite":null,"corpusDir":null,"lockedClockMhz":null,)"
      R"("cpuPhysicalCores":null,"pcieNewErrors":null,"pcieMinGen":null,"pcieMinWidth":null,)"
      R"("pcieBandwidthGbps":null})");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // Only the required members are set, so the comparison also fails if a null turned into a zero
  // or an empty text.
  job::RawJob want;
  want.base_url = "u";
  want.model = "m";
  want.profile = "p";
  EXPECT_TRUE(*got == want);
}

// Real-valued fields take integers of a size the integer fields refuse, and the maps inside
// `pruning` follow looser rules than the fields of the job.
TEST(JobReader, NumbersAndMapsAsRead) {
  const auto got = job::read_raw_job(
      "{" + std::string(required) +
      R"(,"lockedClockMhz":1500,"pcieBandwidthGbps":18446744073709551615,)"
      R"("pruning":{"margin":0,"extra":[{}],"incumbents":{"a":-9223372036854775808,"b":1,"b":2},)"
      R"("bars":{"q\u00e9":2.5e-3}}})");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // Written as 1500 with no fraction. The reverse isn't allowed: 2e0 is refused for maxParallel
  // although its value is whole.
  EXPECT_EQ(got->locked_clock_mhz, 1500.0);
  // 2^64 - 1 has no exact double; the text and this literal both round to 2^64, so they compare
  // equal.
  EXPECT_EQ(got->pcie_bandwidth_gbps, 18446744073709551615.0);
  ASSERT_TRUE(got->pruning.has_value());
  // A map key given twice keeps its last value.
  const job::RawPruning want{0.0, {{"a", INT64_MIN}, {"b", 2}}, {{"q\xc3\xa9", 0.0025}}};
  EXPECT_TRUE(*got->pruning == want);
}

// The other side of the nesting_limit row. There the text {"x": takes five columns, so the first
// bracket is at column 6 and the refused one, at column 133, is the 128th.
TEST(JobReader, NestingJustUnderTheLimitIsRead) {
  // 127 lists inside the job object, one fewer than the number refused. The brackets are closed so
  // that depth is the only thing in question.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(job::read_raw_job("{" + std::string(required) + R"(,"x":)" + deep + "}"));
}

}  // namespace
