// The corpus line reader on arbitrary file text, for a text profile and for
// the vision profile (picked by the first byte), against a plain reading of
// the file rules with a full JSON parse of every line: same prompts, same
// failure, never a crash.
#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/corpus_file.hpp"
#include "reference_text.hpp"

namespace {

namespace json = boost::json;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "corpus_lines_fuzz: %s\n", what);
  std::abort();
}

// The first line that breaks a rule decides the outcome for the whole file; NoPrompts is known
// only at its end.
enum class Outcome { Prompts, BadLine, BadImage, NoPrompts };

// The parser keeps an integer as int64 where it fits and as uint64 above that, so both are read. A
// negative number, 4294967296 or 336.0, which is a double, gives nullopt.
std::optional<std::uint32_t> u32(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= 0xFFFFFFFF)
    return static_cast<std::uint32_t>(v->get_int64());
  if (v->is_uint64() && v->get_uint64() <= 0xFFFFFFFF)
    return static_cast<std::uint32_t>(v->get_uint64());
  return std::nullopt;
}

Outcome reference(std::string_view text, bool vision, std::vector<std::string>& prompts,
                  std::size_t& bad_line) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark is not text
  std::size_t pos = 0;
  // A last line without a line feed sets pos past the size, which ends the loop: "a\nb" has size
  // 3, is read at 0 and 2, then pos is 4. Text that ends in a line feed yields one more, empty
  // line, which is skipped.
  for (std::size_t number = 1; pos <= text.size(); ++number) {
    auto lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == text.npos ? text.npos : lf - pos);
    pos = lf == text.npos ? text.size() + 1 : lf + 1;
    line = fuzz_ref::trim(line);
    // Skipped blank lines still advance the number, so the line in the error message is the one in
    // the file.
    if (line.empty()) continue;
    json::error_code ec;
    json::value v = json::parse(line, ec);
    if (ec) {
      bad_line = number;
      return Outcome::BadLine;
    }
    const auto* obj = v.if_object();
    bool declared = false;
    bool matches = false;
    if (obj) {
      if (const auto* images = obj->if_contains("images");
          images && images->is_array() && images->get_array().size() == 1) {
        // An array with exactly one entry is a declaration whatever that entry is; only an object
        // with the right count and size also matches.
        declared = true;
        if (const auto* e = images->get_array()[0].if_object())
          matches = u32(*e, "count") == 1u && u32(*e, "width") == 336u && u32(*e, "height") == 336u;
      }
    }
    // The vision profile needs a matching declaration on each line that is not blank, the text
    // profile refuses any. This comes before the object test, so a bare 5 is BadImage for vision
    // and skipped for text.
    if (vision ? !(declared && matches) : declared) return Outcome::BadImage;
    if (!obj) continue;
    const auto* p = obj->if_contains("prompt");
    // A missing, empty or non-string prompt is no error; the line just adds nothing.
    if (p && p->is_string() && !p->get_string().empty()) prompts.emplace_back(p->get_string());
  }
  return prompts.empty() ? Outcome::NoPrompts : Outcome::Prompts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the profile and is not part of the text, so an input needs at least that
  // byte.
  if (size == 0) return 0;
  // The loader hands over only text that passed its UTF-8 check.
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!fuzz_ref::valid_utf8(text)) return 0;
  // The lowest bit decides: an input that begins with "1" (0x31) is read as vision, one with "0"
  // (0x30) as text.
  const bool vision = data[0] & 1;
  std::optional<suite::v2::ImageSpec> image;
  if (vision) image = suite::v2::ImageSpec{1, 336, 336};

  auto got = corpus::collect_prompts(text, "/c/p.jsonl", image);
  std::vector<std::string> want_prompts;
  std::size_t bad_line = 0;
  Outcome want = reference(text, vision, want_prompts, bad_line);
  if (got) {
    // Any outcome but Prompts must have been refused; an accepted file must give the same prompts
    // in the same order.
    check(want == Outcome::Prompts, "accepted a file the rules refuse");
    check(got->size() == want_prompts.size(), "prompt count differs");
    for (std::size_t i = 0; i < got->size(); ++i)
      check(std::string_view((*got)[i]) == want_prompts[i], "prompts differ");
    return 0;
  }
  const auto& e = got.error();
  check(e.kind == error::ErrorKind::Corpus, "not a corpus error");
  const std::string& m = e.payload;
  // A refusal must be the one the reference found, told apart by its message. For a bad line the
  // line number has to agree, while the column is left open.
  switch (want) {
    case Outcome::Prompts:
      check(false, "refused a file the rules accept");
      break;
    case Outcome::BadLine:
      check(m.starts_with("bad line in /c/p.jsonl: ") &&
                m.find(" at line " + std::to_string(bad_line) + " column ") != m.npos,
            "bad line message");
      break;
    case Outcome::BadImage:
      check(m.starts_with("image declaration in /c/p.jsonl does not match "), "image message");
      break;
    case Outcome::NoPrompts:
      check(m == "no prompts in /c/p.jsonl", "no prompts message");
      break;
  }
  return 0;
}
