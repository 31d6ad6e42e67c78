/*
 * read_trace() loads a whole file within a size bound, parse_trace() cuts it into lines and checks
 * them one by one, and the hash of the bytes is added at the end. The first fault ends parsing, so
 * a returned trace is non-empty, in time order and within the bounds. Replay then has two separate
 * steps: offsets turn timestamps into seconds, and the prompt builder turns a request's ids and
 * length into words.
 */
#include "workload/trace.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "jsonval/json_text.hpp"
#include "jsonval/numeric.hpp"
#include "workload/sha256_hex.hpp"
#include "workload/synthetic_text.hpp"

namespace workload {
namespace {

namespace bj = boost::json;

// A whole number from `low` to `high`, or why not.
std::optional<std::string> whole_problem(const bj::object& o, std::string_view key, double low,
                                         double high, double& out) {
  const auto* v = o.if_contains(key);
  if (v == nullptr) return std::string(key) + " is missing";
  const auto n = jsonval::num(*v);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused; a value
  // of 3.0 passes and 3.5 does not, since floor must leave the number unchanged.
  if (!n || !(*n >= low && *n <= high) || std::floor(*n) != *n)
    return std::string(key) + " " + jsonval::to_compact(*v) + " is not a whole number from " +
           jsonval::to_compact(bj::value(low)) + " to " + jsonval::to_compact(bj::value(high));
  out = *n;
  return std::nullopt;
}

// The request on one line, or what is wrong with it.
std::expected<TraceRequest, std::string> read_line(std::string_view line) {
  bj::error_code ec;
  bj::parse_options options;
  // A request needs two levels, the object and its id list; the rest is slack for keys that are
  // ignored here.
  options.max_depth = 8;
  const bj::value doc = bj::parse(line, ec, {}, options);
  if (ec) return std::unexpected("not JSON: " + ec.message());
  const auto* o = doc.if_object();
  if (o == nullptr) return std::unexpected(std::string("not an object"));
  TraceRequest r;
  const auto* stamp = o->if_contains("timestamp");
  const auto ms = stamp != nullptr ? jsonval::num(*stamp) : std::nullopt;
  if (!ms || !std::isfinite(*ms) || *ms < 0)
    return std::unexpected(stamp ? "timestamp " + jsonval::to_compact(*stamp) +
                                       " is not a time in milliseconds from 0"
                                 : std::string("timestamp is missing"));
  r.timestamp_ms = *ms;
  double n = 0;
  if (auto p = whole_problem(*o, "input_length", 1, max_trace_tokens, n))
    return std::unexpected(*p);
  r.input_length = static_cast<std::uint32_t>(n);
  if (auto p = whole_problem(*o, "output_length", 1, max_trace_tokens, n))
    return std::unexpected(*p);
  r.output_length = static_cast<std::uint32_t>(n);
  const auto* ids = o->if_contains("hash_ids");
  const auto* list = ids != nullptr ? ids->if_array() : nullptr;
  if (list == nullptr)
    return std::unexpected(ids ? "hash_ids " + jsonval::to_compact(*ids) + " is not a list"
                               : std::string("hash_ids is missing"));
  r.hash_ids.reserve(list->size());
  for (const auto& id : *list) {
    // Boost.JSON stores a non-negative integer as int64 when it fits and as uint64 otherwise, so
    // both are accepted; a number written 3.0 is a double and is refused.
    if (id.is_uint64()) {
      r.hash_ids.push_back(id.get_uint64());
    } else if (id.is_int64() && id.get_int64() >= 0) {
      r.hash_ids.push_back(static_cast<std::uint64_t>(id.get_int64()));
    } else {
      return std::unexpected("hash id " + jsonval::to_compact(id) +
                             " is not a whole number from 0");
    }
  }
  return r;
}

// As the trace is likely to write it: whole milliseconds without a fraction.
std::string ms_text(double ms) {
  // The 1e15 limit keeps the cast well inside 64 bits.
  if (ms == std::floor(ms) && ms < 1e15) return std::to_string(static_cast<std::uint64_t>(ms));
  return jsonval::to_compact(bj::value(ms));
}

}  // namespace

error::Result<Trace> parse_trace(std::string_view text, std::string_view name) {
  const auto fault = [&](std::size_t line, const std::string& what) {
    return std::unexpected(error::BenchError::corpus(std::string(name) + " line " +
                                                     std::to_string(line) + ": " + what));
  };
  Trace trace;
  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    // Without a further newline, find() gives npos and min() takes the rest: "a\nb" yields "a",
    // then "b", and leaves nothing.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped after being counted, so line numbers in errors match the file.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (line.size() > max_trace_line_bytes)
      return fault(line_no, "longer than " + std::to_string(max_trace_line_bytes) + " bytes");
    auto request = read_line(line);
    if (!request) return fault(line_no, request.error());
    // Equal timestamps pass, so several requests may start together.
    if (!trace.requests.empty() && request->timestamp_ms < trace.requests.back().timestamp_ms)
      return fault(line_no, "timestamp " + ms_text(request->timestamp_ms) +
                                " is before the one of the request before it");
    // Tested before the push, so a trace of exactly the maximum passes and the next request is the
    // fault.
    if (trace.requests.size() == max_trace_requests)
      return fault(line_no, "more than " + std::to_string(max_trace_requests) + " requests");
    trace.requests.push_back(std::move(*request));
  }
  if (trace.requests.empty())
    return std::unexpected(error::BenchError::corpus(std::string(name) + " holds no requests"));
  return trace;
}

error::Result<Trace> read_trace(const std::string& path) {
  // Binary mode keeps the bytes as stored, which the hash depends on.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(error::BenchError::corpus("cannot read trace " + path));
  // Bounded before it is read: a trace longer than its request bound cannot
  // be replayed anyway.
  in.seekg(0, std::ios::end);
  // tellg() gives -1 on failure, which counts as size 0 here.
  const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  constexpr std::uint64_t max_bytes = 4ull << 30;
  if (size > max_bytes)
    return std::unexpected(error::BenchError::corpus(path + " is larger than 4 GiB"));
  in.seekg(0);
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // gcount() drops the zero padding if fewer bytes arrived than the size promised.
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto trace = parse_trace(text, path);
  // parse_trace() leaves the hash empty; it is set here, over the same bytes that were parsed.
  if (trace) trace->sha256 = sha256_hex(text);
  return trace;
}

std::vector<double> trace_offsets_s(const Trace& trace, double speed) {
  std::vector<double> out;
  out.reserve(trace.requests.size());
  // At speed 2, a timestamp of 3000 ms becomes 1.5 s; speed must not be 0.
  for (const auto& r : trace.requests) out.push_back(r.timestamp_ms / 1000.0 / speed);
  return out;
}

void append_trace_prompt(std::string& out, const TraceRequest& r, std::size_t index,
                         std::uint32_t block_tokens) {
  // With 1100 words and blocks of 512, three ids give 512, 512 and 76 words and a fourth is left
  // out; one id gives 512, and the other 588 are drawn under a key made from index.
  std::uint32_t left = r.input_length;
  for (const std::uint64_t id : r.hash_ids) {
    if (left == 0) return;
    const std::uint32_t words = std::min(left, block_tokens);
    append_words(out, TextKind::TraceBlock, id, words);
    left -= words;
  }
  // Keyed apart from every hash id: the top bit is set.
  if (left != 0) append_words(out, TextKind::TraceBlock, (1ull << 63) | index, left);
}

}  // namespace workload
