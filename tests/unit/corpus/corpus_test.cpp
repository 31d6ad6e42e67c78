/*
 * Checks corpus loading on small JSONL files written to a scratch directory. A test writes a file,
 * loads its directory for a profile and an optional objective, and compares the prompts, output
 * lengths, version text or error with fixed values. The fixture keeps the BENCH_CORPUS_DIR
 * variable out of the way and holds on to loaded corpora, so a test can compare several. Failing
 * loads call corpus::load directly to inspect the error, and the last test checks the directory
 * search without loading anything.
 */
#include "corpus/corpus.hpp"
#include "corpus/load.hpp"

#include "corpus/corpus_file.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corpus/locate.hpp"
#include "support/temp_dir.hpp"

namespace corpus {
namespace {

namespace fs = std::filesystem;
using suite::v2::LoadProfile;
using suite::v2::Objective;

// The one image declaration these tests load successfully for the vision profile; the balanced
// profile must refuse the same line.
constexpr const char* kVisionLine =
    R"({"prompt":"abc","images":[{"count":1,"width":336,"height":336}]})";

// A scratch directory per test; BENCH_CORPUS_DIR is cleared and restored so
// the machine's environment cannot pick the corpus.
class CorpusDirTest : public ::testing::Test {
 protected:
  // The value is copied before the variable is cleared, since the pointer from getenv may not
  // outlive that.
  void SetUp() override {
    if (const char* env = std::getenv("BENCH_CORPUS_DIR")) saved_env_ = env;
    ::unsetenv("BENCH_CORPUS_DIR");
  }
  // Runs after failed tests too, so a value set by one test cannot leak into the next.
  void TearDown() override {
    if (saved_env_)
      ::setenv("BENCH_CORPUS_DIR", saved_env_->c_str(), 1);
    else
      ::unsetenv("BENCH_CORPUS_DIR");
  }

  // Writes `content` as <root>/<dir>/<file> and returns the directory.
  std::string write(const std::string& file, const std::string& content,
                    const std::string& dir = "c") {
    // Writing the same name again replaces the earlier file, which lets one test load several
    // contents in turn. Binary mode keeps "\r\n" as given, and the stream is closed, so its bytes
    // are in the file, before the directory is returned.
    fs::create_directories(root_ / dir);
    std::ofstream(root_ / dir / file, std::ios::binary) << content;
    return (root_ / dir).string();
  }

  // Loads a corpus that is expected to be good. The reference stays valid until the fixture goes,
  // even when later loads make `loaded_` grow, because the vector moves only the pointers.
  Corpus& load_ok(LoadProfile profile, std::optional<Objective> objective, const std::string& dir) {
    // Corpus cannot move, so each result stays where it was made.
    loaded_.emplace_back(new error::Result<Corpus>(corpus::load(profile, objective, dir)));
    auto& result = *loaded_.back();
    if (!result.has_value()) {
      // A failed load marks the test as failed but lets it go on with an empty corpus, so a caller
      // that indexes into the result should assert its size first.
      ADD_FAILURE() << result.error().display();
      static Corpus empty;
      return empty;
    }
    return *result;
  }

  test_support::TempDir scratch_{"corpus-test-"};
  // Refers into `scratch_`, so it must be declared after it.
  const fs::path& root_ = scratch_.path();
  // Empty means the variable was not set at all, which TearDown keeps apart from a variable set to
  // an empty text.
  std::optional<std::string> saved_env_;
  std::vector<std::unique_ptr<error::Result<Corpus>>> loaded_;
};

// Joins the two parts of session k's prompt, so that tests compare the whole text, such as
// "Session 184arpy. abc".
std::string prompt_text(const Corpus& corpus, std::size_t k) {
  const PromptText p = corpus.session_prompt(k);
  return std::string(p.head) + std::string(p.text);
}

// One file and the version text its load must give. `file` has to be the name the loader looks for
// under `profile`.
struct VersionCase {
  const char* file;
  const char* content;
  LoadProfile profile;
  std::optional<Objective> objective;
  const char* version;
};

// Pins complete version texts, so a change in what is hashed or in how the text is put together
// shows here. The first two cases differ only in the objective and must agree: throughput counts
// like no objective, while serving adds the sampled part to the name.
TEST_F(CorpusDirTest, KnownVersionTexts) {
  const std::vector<VersionCase> cases = {
      {"balanced.jsonl", R"({"prompt":"abc"})", LoadProfile::Balanced, Objective::Throughput,
       "bench-v2:balanced@3f061dbb205b52e1"},
      {"balanced.jsonl", R"({"prompt":"abc"})", LoadProfile::Balanced, std::nullopt,
       "bench-v2:balanced@3f061dbb205b52e1"},
      {"decode_heavy.jsonl", R"({"prompt":"abc"})", LoadProfile::DecodeHeavy, Objective::Serving,
       "bench-v2:decode_heavy+sampled-s20260711@eb84f630f99bd30f"},
      {"vision.jsonl", kVisionLine, LoadProfile::Vision, std::nullopt,
       "bench-v2:vision@fda1ae274ce27ca2"},
  };
  for (const auto& c : cases) {
    const auto& corpus = load_ok(c.profile, c.objective, write(c.file, c.content));
    EXPECT_EQ(corpus.version, c.version);
  }
}

// One prompt in the file must still give 1000 sessions, told apart by the tag in front of the
// shared text. The fixed tags show that they do not change from run to run.
TEST_F(CorpusDirTest, SessionPromptsLengthsAndImage) {
  const auto& plain = load_ok(LoadProfile::Balanced, std::nullopt,
                              write("balanced.jsonl", "{\"prompt\":\"abc\"}\n"));
  ASSERT_EQ(plain.sessions.size(), 1000u);
  EXPECT_EQ(prompt_text(plain, 0), "Session 184arpy. abc");
  EXPECT_EQ(prompt_text(plain, 1), "Session h0w7wl. abc");
  EXPECT_EQ(prompt_text(plain, 2), "Session 1ox9z04. abc");
  EXPECT_EQ(prompt_text(plain, 999), "Session 2n591r. abc");
  EXPECT_EQ(plain.first_prompt(), "abc");
  // The sessions share the one text rather than copying it.
  EXPECT_EQ(plain.texts.size(), 1u);
  // "Session " + a tag of 6 or 7 characters + ". abc".
  EXPECT_GT(plain.mean_prompt_bytes(), 19.0);
  // The fixed parts take 8 and 5 bytes, so a prompt has 19 bytes with a tag of 6 characters and 20
  // with one of 7. Both lengths occur in the sessions checked above, so the mean lies strictly
  // between.
  EXPECT_LT(plain.mean_prompt_bytes(), 20.0);
  EXPECT_FALSE(plain.output_lens.has_value());
  EXPECT_FALSE(plain.sampled);
  EXPECT_FALSE(plain.image.has_value());
  EXPECT_EQ(plain.profile, LoadProfile::Balanced);

  // The same file with the serving objective: now there is one output length for each session.
  const auto& served = load_ok(LoadProfile::Balanced, Objective::Serving,
                               write("balanced.jsonl", "{\"prompt\":\"abc\"}\n"));
  EXPECT_TRUE(served.sampled);
  ASSERT_TRUE(served.output_lens.has_value());
  ASSERT_EQ(served.output_lens->size(), 1000u);
  // Pinning the first values shows that the lengths are drawn the same way in each run. The size
  // was asserted first, so taking five elements stays in range.
  EXPECT_EQ(
      (std::vector<std::uint32_t>(served.output_lens->begin(), served.output_lens->begin() + 5)),
      (std::vector<std::uint32_t>{215, 85, 254, 355, 194}));

  const auto& vision =
      load_ok(LoadProfile::Vision, std::nullopt, write("vision.jsonl", kVisionLine));
  EXPECT_EQ(vision.image, (suite::v2::ImageSpec{1, 336, 336}));
  // Loading alone must not advance the counter.
  EXPECT_EQ(vision.image_counter.load(), 0u);
}

// Session k sends prompt k mod n of a file with n usable prompts, up to the number of sessions;
// prompts beyond that play no part.
TEST_F(CorpusDirTest, PromptsCycleAndSurplusIsUnused) {
  std::string three = "{\"prompt\":\"p0\"}\n{\"prompt\":\"p1\"}\n{\"prompt\":\"p2\"}\n";
  const auto& cycled = load_ok(LoadProfile::Balanced, std::nullopt, write("balanced.jsonl", three));
  // Only the end is compared because the session's tag comes first. Session 3 wraps round to the
  // first of the three prompts.
  EXPECT_TRUE(prompt_text(cycled, 3).ends_with(". p0"));
  EXPECT_TRUE(prompt_text(cycled, 998).ends_with(". p2"));  // 998 mod 3
  EXPECT_EQ(cycled.first_prompt(), "p0");
  EXPECT_EQ(cycled.texts.size(), 3u);

  // Makes q0 to q1000, one prompt more than there are sessions, so q1000 is the one left over.
  std::string many;
  for (int i = 0; i < 1001; ++i) many += "{\"prompt\":\"q" + std::to_string(i) + "\"}\n";
  const std::string base =
      load_ok(LoadProfile::Balanced, std::nullopt, write("balanced.jsonl", many)).version;
  // Cuts the text just before the last prompt and closes the record again, so the last line
  // becomes {"prompt":"zz"} and all earlier lines stay the same.
  const std::string surplus_changed =
      load_ok(LoadProfile::Balanced, std::nullopt,
              write("balanced.jsonl", many.substr(0, many.rfind("q1000")) + "zz\"}\n"))
          .version;
  // The version covers the prompts that are sent and not the bytes of the file; otherwise the
  // changed last line would show.
  EXPECT_EQ(base, surplus_changed);
  // Prompts no session sends are not kept.
  EXPECT_EQ(
      load_ok(LoadProfile::Balanced, std::nullopt, write("balanced.jsonl", many)).texts.size(),
      1000u);
}

// Each content comes down to "abc" as its only usable prompt, so the version must equal that of
// the plain one-line file. The last content holds "abc" twice, which changes nothing either, since
// the sessions then still send the same texts.
TEST_F(CorpusDirTest, LayoutVariantsDoNotChangeTheResult) {
  const std::string expected = "bench-v2:balanced@3f061dbb205b52e1";
  const std::vector<std::string> contents = {
      "{\"prompt\":\"abc\"}",
      "{\"prompt\":\"abc\"}\r\n",
      "\n\n   \n{\"prompt\":\"abc\"}\r\n\r\n  \t \n",
      "  {\"prompt\":\"abc\"}  \xE3\x80\x80\n",
      // Skipped records and ignored members.
      "{\"prompt\":42}\n{\"other\":1}\n[1,2]\n{\"prompt\":\"\"}\n{\"prompt\":\"abc\",\"x\":[]}\n",
      // A balanced record whose images is not a one-element array declares nothing.
      "{\"prompt\":\"abc\",\"images\":[]}\n{\"prompt\":\"abc\",\"images\":{\"count\":1}}\n",
  };
  for (const auto& content : contents) {
    const auto& corpus =
        load_ok(LoadProfile::Balanced, std::nullopt, write("balanced.jsonl", content));
    EXPECT_EQ(corpus.version, expected) << content;
  }
}

// Changes one input at a time against `base`: nothing, one character of the prompt, the objective,
// and the profile together with its file name. Only the repeated load may give the same version.
TEST_F(CorpusDirTest, VersionNamesPromptsPolicyAndProfile) {
  const std::string base =
      load_ok(LoadProfile::Balanced, std::nullopt, write("balanced.jsonl", "{\"prompt\":\"abc\"}"))
          .version;
  const std::string again =
      load_ok(LoadProfile::Balanced, std::nullopt, write("balanced.jsonl", "{\"prompt\":\"abc\"}"))
          .version;
  const std::string one_char =
      load_ok(LoadProfile::Balanced, std::nullopt, write("balanced.jsonl", "{\"prompt\":\"abd\"}"))
          .version;
  const std::string serving = load_ok(LoadProfile::Balanced, Objective::Serving,
                                      write("balanced.jsonl", "{\"prompt\":\"abc\"}"))
                                  .version;
  const std::string profile = load_ok(LoadProfile::ContextMax, std::nullopt,
                                      write("context_max.jsonl", "{\"prompt\":\"abc\"}"))
                                  .version;
  EXPECT_EQ(base, again);
  EXPECT_NE(base, one_char);
  EXPECT_NE(base, serving);
  EXPECT_NE(base, profile);
}

// One file that must be refused, with the exact message.
struct ErrorCase {
  // Also the name of the case's directory, so it must be unique in the table and valid as a file
  // name.
  const char* name;
  LoadProfile profile;
  // A std::string and not a plain pointer, because some contents hold zero bytes and are built
  // with an explicit length.
  std::string content;
  std::string message;  // "{path}" stands for the file's path
};

// Lines and columns in the messages count from 1, byte offsets from 0. In {"prompt":} the closing
// brace is the 11th character, hence column 11; in the case with a bad byte after {"prompt":"
// eleven bytes come before it, hence offset 11. The image cases show that one wrong or absent
// declaration refuses the whole file, even on a record that has no prompt and would otherwise be
// skipped.
TEST_F(CorpusDirTest, LoadErrors) {
  // How the message prints the declaration the vision profile expects; for the balanced profile
  // the same place reads None.
  const std::string some = "Some(ImageSpec { count: 1, width: 336, height: 336 })";
  const std::vector<ErrorCase> cases = {
      {"syntax", LoadProfile::Balanced, "{\"prompt\":\"a\"}\n{\"prompt\":}\n",
       "bad line in {path}: syntax error at line 2 column 11"},
      {"incomplete", LoadProfile::Balanced, "  {\"prompt\":\"a\"\n",
       "bad line in {path}: incomplete JSON at line 1 column 15"},
      // Blank lines count, a byte-order mark does not move the column.
      {"far down", LoadProfile::Balanced,
       "\xEF\xBB\xBF{\"prompt\":\"a\"}\r\n\n  \n{\"prompt\":\"b\"}\n \t{\"prompt\" \"c\"}\n",
       "bad line in {path}: syntax error at line 5 column 13"},
      {"trailing", LoadProfile::Balanced, "{} x\n",
       "bad line in {path}: extra data at line 1 column 4"},
      {"two values", LoadProfile::Balanced, "{\"prompt\":\"a\"}{\"prompt\":\"b\"}",
       "bad line in {path}: extra data at line 1 column 15"},
      {"balanced with image", LoadProfile::Balanced, kVisionLine,
       "image declaration in {path} does not match None"},
      {"declaration before prompt check", LoadProfile::Balanced,
       "{\"prompt\":\"a\"}\n{\"images\":[{\"count\":1,\"width\":336,\"height\":336}]}\n",
       "image declaration in {path} does not match None"},
      {"balanced garbage declaration", LoadProfile::Balanced, "{\"prompt\":\"a\",\"images\":[7]}",
       "image declaration in {path} does not match None"},
      {"vision without declaration", LoadProfile::Vision, "{\"prompt\":\"abc\"}",
       "image declaration in {path} does not match " + some},
      {"vision empty images", LoadProfile::Vision, "{\"prompt\":\"abc\",\"images\":[]}",
       "image declaration in {path} does not match " + some},
      {"vision two images", LoadProfile::Vision,
       "{\"prompt\":\"abc\",\"images\":[{\"count\":1,\"width\":336,\"height\":336},"
       "{\"count\":1,\"width\":336,\"height\":336}]}",
       "image declaration in {path} does not match " + some},
      {"vision real count", LoadProfile::Vision,
       "{\"prompt\":\"abc\",\"images\":[{\"count\":1.0,\"width\":336,\"height\":336}]}",
       "image declaration in {path} does not match " + some},
      {"vision text count", LoadProfile::Vision,
       "{\"prompt\":\"abc\",\"images\":[{\"count\":\"1\",\"width\":336,\"height\":336}]}",
       "image declaration in {path} does not match " + some},
      {"vision wrong size", LoadProfile::Vision,
       "{\"prompt\":\"abc\",\"images\":[{\"count\":1,\"width\":224,\"height\":336}]}",
       "image declaration in {path} does not match " + some},
      {"vision bad second record", LoadProfile::Vision,
       std::string(kVisionLine) + "\n{\"prompt\":\"abc\"}",
       "image declaration in {path} does not match " + some},
      {"no prompts", LoadProfile::Balanced,
       "{\"prompt\":42}\n{\"text\":\"abc\"}\n{\"prompt\":\"\"}\n", "no prompts in {path}"},
      {"empty file", LoadProfile::Balanced, "", "no prompts in {path}"},
      {"blank file", LoadProfile::Balanced, "\r\n \n\t\n", "no prompts in {path}"},
      {"only a byte-order mark", LoadProfile::Balanced, "\xEF\xBB\xBF", "no prompts in {path}"},
      {"not UTF-8", LoadProfile::Balanced, "{\"prompt\":\"\xFF\"}",
       "read {path}: invalid UTF-8 at byte offset 11"},
      {"binary", LoadProfile::Balanced, std::string("\x89PNG\r\n\x1a\n\0\0", 10),
       "read {path}: invalid UTF-8 at byte offset 0"},
      {"NUL bytes", LoadProfile::Balanced, std::string("\0\0\0", 3),
       "bad line in {path}: syntax error at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // The loader looks for a file named after the profile, so the name is derived from it in the
    // same way.
    const std::string file = std::string(suite::v2::to_string(c.profile)) + ".jsonl";
    // Each case has its own directory, so no file from an earlier case can be picked up.
    const std::string dir = write(file, c.content, c.name);
    const auto result = corpus::load(c.profile, std::nullopt, dir);
    ASSERT_FALSE(result.has_value()) << c.name;
    std::string expected = c.message;
    // 6 is the length of "{path}". Each message must contain it, because replace throws when find
    // has found nothing.
    expected.replace(expected.find("{path}"), 6, (fs::path(dir) / file).string());
    // Compares the whole error, its kind as well as its text.
    EXPECT_EQ(result.error(), error::BenchError::corpus(expected)) << c.name;
  }
}

// The expected version is the one for the same prompt without the mark, so the mark must be
// dropped before anything is hashed.
TEST_F(CorpusDirTest, AByteOrderMarkChangesNothing) {
  EXPECT_EQ(load_ok(LoadProfile::Balanced, std::nullopt,
                    write("balanced.jsonl", "\xEF\xBB\xBF{\"prompt\":\"abc\"}\n"))
                .version,
            "bench-v2:balanced@3f061dbb205b52e1");
}

TEST_F(CorpusDirTest, AFileOverTheLimitIsRefusedUnread) {
  // Sparse: the size is there, the bytes are not, and nothing is read.
  const std::string dir = write("balanced.jsonl", "");
  const fs::path file = fs::path(dir) / "balanced.jsonl";
  // One byte over the limit, the smallest size that must be refused.
  fs::resize_file(file, max_corpus_bytes + 1);
  const auto result = corpus::load(LoadProfile::Balanced, std::nullopt, dir);
  ASSERT_FALSE(result.has_value());
  // `payload` is the bare message; display() puts "corpus error: " in front of it, as the next
  // test shows.
  EXPECT_EQ(result.error().payload, "read " + file.string() + ": the file is larger than 256 MiB");
}

TEST_F(CorpusDirTest, MissingFileAndDirectoryInPlaceOfFile) {
  // A directory named like the file does not count.
  fs::create_directories(root_ / "c" / "vision.jsonl");
  // A usable file of another profile in the same directory must not stand in for the one asked
  // for.
  write("balanced.jsonl", "{\"prompt\":\"abc\"}");
  const auto result = corpus::load(LoadProfile::Vision, std::nullopt, (root_ / "c").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "corpus error: no vision.jsonl found in any corpus dir");
}

// A file that is found but cannot be opened must give a read error with its path, and not the
// message for a file that was not found.
TEST_F(CorpusDirTest, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  const std::string dir = write("balanced.jsonl", "{\"prompt\":\"abc\"}");
  // Deleting a file needs write permission on its directory and not on the file, so the scratch
  // directory can still be removed.
  fs::permissions(fs::path(dir) / "balanced.jsonl", fs::perms::none);
  const auto result = corpus::load(LoadProfile::Balanced, std::nullopt, dir);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().payload,
            "read " + (fs::path(dir) / "balanced.jsonl").string() + ": Permission denied");
}

// Each file's prompt names the directory it lies in, so first_prompt() tells which one was used.
// The given directory comes before the variable, and the variable is used when the given one lacks
// the file or none is given.
TEST_F(CorpusDirTest, DirectoryPrecedence) {
  const std::string given = write("balanced.jsonl", "{\"prompt\":\"given\"}", "given");
  const std::string env = write("balanced.jsonl", "{\"prompt\":\"env\"}", "env");
  const std::string empty = (root_ / "empty").string();
  fs::create_directories(empty);

  ::setenv("BENCH_CORPUS_DIR", env.c_str(), 1);
  EXPECT_EQ(load_ok(LoadProfile::Balanced, std::nullopt, given).first_prompt(), "given");
  // A given directory without the file does not stop the search.
  EXPECT_EQ(load_ok(LoadProfile::Balanced, std::nullopt, empty).first_prompt(), "env");
  // No directory is given here, so the variable alone has to lead to the file.
  const auto from_env = corpus::load(LoadProfile::Balanced, std::nullopt, std::nullopt);
  ASSERT_TRUE(from_env.has_value());
  EXPECT_EQ(from_env->first_prompt(), "env");

  // A variable that is not valid UTF-8 is skipped.
  ::setenv("BENCH_CORPUS_DIR", (env + "\xFF").c_str(), 1);
  // The oddly named directory really exists and holds a good corpus, so the failed load below
  // shows that the variable was skipped and not merely that its path led nowhere.
  fs::create_directories(env + "\xFF");
  std::ofstream(env + "\xFF/balanced.jsonl") << "{\"prompt\":\"bad env\"}";
  EXPECT_FALSE(corpus::load(LoadProfile::Balanced, std::nullopt, empty).has_value());
  // A bad variable does not get in the way of a given directory that has the file.
  EXPECT_EQ(load_ok(LoadProfile::Balanced, std::nullopt, given).first_prompt(), "given");
}

// Works on directory entries alone, so "{}" is enough as content. An entry counts if it is a
// regular file or a link that leads to one.
TEST_F(CorpusDirTest, ResolveCorpusDirTakesFirstRegularFile) {
  const fs::path a = root_ / "a", b = root_ / "b", c = root_ / "c", d = root_ / "d";
  fs::create_directories(a / "x.jsonl");  // a directory, not a file
  fs::create_directories(b);
  fs::create_symlink(root_ / "missing", b / "x.jsonl");  // dangling link
  write("x.jsonl", "{}", "c");
  fs::create_directories(d);
  fs::create_symlink(c / "x.jsonl", d / "x.jsonl");  // a link to a file counts

  // The order matters: a missing directory, one with a sub-directory of that name and one with a
  // dangling link come first and must be passed over. Then d wins over c because it is listed
  // earlier, although its entry is only a link into c.
  const std::vector<fs::path> all = {root_ / "none", a, b, d, c};
  // The result is the directory as it was listed, not the file and not the place the link leads
  // to.
  EXPECT_EQ(resolve_corpus_dir("x.jsonl", all), d);
  const std::vector<fs::path> no_file = {a, b};
  EXPECT_EQ(resolve_corpus_dir("x.jsonl", no_file), std::nullopt);
  EXPECT_EQ(resolve_corpus_dir("x.jsonl", {}), std::nullopt);
}

}  // namespace
}  // namespace corpus
