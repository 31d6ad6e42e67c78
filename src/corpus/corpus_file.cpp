#include "corpus/corpus_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

#include "corpus/text_lines.hpp"
#include "text/utf8.hpp"

namespace corpus {
namespace {

using error::BenchError;

std::string os_error(int err) { return std::system_category().message(err); }

BenchError read_error(const std::filesystem::path& path, std::string_view description) {
  return BenchError::corpus("read " + path.string() + ": " + std::string(description));
}

// Closes the descriptor on every path out of the reader.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The reader's description of a bad record, with the file's line and the
// 1-based column where reading stopped.
std::string json_error_text(const TextLine& line, std::size_t consumed,
                            const boost::system::error_code& ec) {
  // An incomplete value stops at its last character, anything else at the
  // offending one.
  std::size_t pos =
      ec == boost::json::error::incomplete ? (consumed > 0 ? consumed - 1 : 0) : consumed;
  if (pos > line.text.size()) pos = line.text.size();
  return ec.message() + " at line " + std::to_string(line.number) + " column " +
         std::to_string(line.indent + pos + 1);
}

std::optional<std::uint32_t> u32_member(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->if_int64(); i != nullptr && *i >= 0 && *i <= UINT32_MAX)
    return static_cast<std::uint32_t>(*i);
  if (const auto* u = v->if_uint64(); u != nullptr && *u <= UINT32_MAX)
    return static_cast<std::uint32_t>(*u);
  return std::nullopt;
}

struct Declaration {
  bool present = false;                      // `images` is an array of exactly one element
  std::optional<suite::v2::ImageSpec> spec;  // that element, when well-formed
};

Declaration image_declaration(const boost::json::object& record) {
  Declaration decl;
  const auto* images = record.if_contains("images");
  if (images == nullptr) return decl;
  const auto* arr = images->if_array();
  if (arr == nullptr || arr->size() != 1) return decl;
  decl.present = true;
  if (const auto* elem = (*arr)[0].if_object()) {
    const auto count = u32_member(*elem, "count");
    const auto width = u32_member(*elem, "width");
    const auto height = u32_member(*elem, "height");
    if (count && width && height) decl.spec = suite::v2::ImageSpec{*count, *width, *height};
  }
  return decl;
}

bool declaration_matches(const Declaration& decl,
                         const std::optional<suite::v2::ImageSpec>& expected) {
  if (!expected) return !decl.present;
  return decl.present && decl.spec == expected;
}

}  // namespace

error::Result<std::string> read_corpus_text(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(read_error(path, os_error(errno)));
  const auto too_large = [&] {
    return read_error(path,
                      "the file is larger than " + std::to_string(max_corpus_bytes >> 20) + " MiB");
  };
  // Refused before reading, from its size; the read below stops at the limit
  // too, for files whose size is not known in advance.
  struct stat st {};
  const bool sized = ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
  if (sized && static_cast<std::uint64_t>(st.st_size) > max_corpus_bytes)
    return std::unexpected(too_large());
  std::string text;
  try {
    // One allocation of the file's size: growing by doubling would hold a
    // large file one and a half times while it is copied.
    if (sized) text.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
      const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(read_error(path, os_error(errno)));
      }
      if (got == 0) break;
      if (text.size() + static_cast<std::size_t>(got) > max_corpus_bytes)
        return std::unexpected(too_large());
      text.append(chunk, static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(read_error(path, os_error(ENOMEM)));
  } catch (const std::length_error&) {
    return std::unexpected(read_error(path, os_error(EFBIG)));
  }
  if (const auto bad = ::text::first_invalid_utf8(text))
    return std::unexpected(
        read_error(path, "invalid UTF-8 at byte offset " + std::to_string(*bad)));
  return text;
}

error::Result<std::vector<boost::json::string>> collect_prompts(
    std::string_view text, std::string_view path,
    const std::optional<suite::v2::ImageSpec>& expected_image, std::size_t keep) {
  std::vector<boost::json::string> prompts;
  boost::json::parser parser;
  for (const TextLine& line : non_empty_lines(text)) {
    boost::system::error_code ec;
    parser.reset();
    const std::size_t consumed = parser.write(line.text.data(), line.text.size(), ec);
    if (ec)
      return std::unexpected(BenchError::corpus("bad line in " + std::string(path) + ": " +
                                                json_error_text(line, consumed, ec)));
    boost::json::value record = parser.release();
    auto* obj = record.if_object();

    // Checked before the prompt, so a mismatching record fails even without a prompt.
    const Declaration decl = obj != nullptr ? image_declaration(*obj) : Declaration{};
    if (!declaration_matches(decl, expected_image))
      return std::unexpected(BenchError::corpus("image declaration in " + std::string(path) +
                                                " does not match " +
                                                suite::v2::image_spec_debug(expected_image)));

    if (obj == nullptr || prompts.size() >= keep) continue;
    auto* prompt = obj->if_contains("prompt");
    if (prompt == nullptr) continue;
    auto* str = prompt->if_string();
    if (str == nullptr || str->empty()) continue;
    prompts.push_back(std::move(*str));
  }
  if (prompts.empty())
    return std::unexpected(BenchError::corpus("no prompts in " + std::string(path)));
  return prompts;
}

}  // namespace corpus
