/*
 * Turns the job text into a RawJob in one pass, without building a JSON tree. read_raw_job hands
 * the whole text to a Boost.JSON basic_parser, whose events land in JobHandler. A stack of frames
 * there tracks the containers being read, and slot() derives from the top frame what the next
 * value must be; the event methods then store the value, skip it or end the parse with a message.
 * Faults the parser finds itself are worded by parser_message, and both kinds get a line and
 * column before they are returned.
 */
#include "job/job_reader.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "job/job_schema.hpp"
#include "job/reader_messages.hpp"

namespace job {
namespace {

namespace bj = boost::json;

// Nesting deeper than this is refused; the parser recurses once per level.
constexpr std::size_t max_nesting = 128;

enum class Want : std::uint8_t { Job, Pruning, Text, U32, F64, I64, U32List, I64Map, F64Map };

// How the reader takes one field: the schema's type as the value the parser
// must deliver, plus the kinds only nested values have.
struct ReadSpec {
  std::string_view key;
  Want want;
  bool nullable;  // null reads as absent
  bool required;
};

// A new FieldType needs a case here; without one its field would fall through to the last return
// and demand a whole job object.
constexpr Want want_of(FieldType t) {
  switch (t) {
    case FieldType::Text:
      return Want::Text;
    case FieldType::U32:
      return Want::U32;
    case FieldType::F64:
      return Want::F64;
    case FieldType::U32List:
      return Want::U32List;
    case FieldType::Pruning:
      return Want::Pruning;
  }
  return Want::Job;
}

// Built at compile time, row for row, so a JobFieldId indexes both tables. The two flags swap
// places on the way: FieldSpec has required before nullable, ReadSpec the reverse.
constexpr std::array<ReadSpec, job_fields.size()> read_fields = [] {
  std::array<ReadSpec, job_fields.size()> out{};
  for (std::size_t i = 0; i < job_fields.size(); ++i)
    out[i] = {job_fields[i].key, want_of(job_fields[i].type), job_fields[i].nullable,
              job_fields[i].required};
  return out;
}();
// The seen-fields mask holds one bit per field.
static_assert(job_fields.size() <= 32);

// A field's index as the handler keeps it.
constexpr int id(JobFieldId f) { return static_cast<int>(f); }

enum PruningFieldId : std::uint8_t { Margin, Incumbents, Bars };
// Row order decides the bit in Frame::seen and which missing field is named first. Null is refused
// for all three; incumbents and bars are left out when there are none.
constexpr std::array<ReadSpec, 3> pruning_fields{{
    {"margin", Want::F64, false, true},
    {"incumbents", Want::I64Map, false, false},
    {"bars", Want::F64Map, false, false},
}};

// Supplies the end of an error message. The element counts are plain text, so a change to
// pruning_fields must be carried over here by hand.
std::string_view expecting(Want w) {
  switch (w) {
    case Want::Job:
      static_assert(job_fields.size() == 15, "the message counts the job's fields");
      return "struct RawJob with 15 elements";
    case Want::Pruning:
      return "struct RawPruning with 3 elements";
    case Want::Text:
      return "a string";
    case Want::U32:
      return "u32";
    case Want::F64:
      return "f64";
    case Want::I64:
      return "i64";
    case Want::U32List:
      return "a sequence";
    case Want::I64Map:
    case Want::F64Map:
      return "a map";
  }
  return "a value";
}

// What the next value is read as: its kind, whether null is absent, and
// whether it is skipped (unknown key).
struct Slot {
  Want want = Want::Job;
  bool nullable = false;
  bool ignore = false;
};

enum class FrameKind : std::uint8_t { Job, Pruning, GpuIds, Incumbents, Bars };

// One container being read. A value event arrives without its key, so field or map_key keeps the
// last key until the value comes. seen has one bit per table row, used to catch duplicate and
// missing fields.
struct Frame {
  explicit Frame(FrameKind k) : kind(k) {}
  FrameKind kind;
  int field = -1;  // index into the field table; -1 for an unknown key
  std::uint32_t seen = 0;
  std::string map_key;
};

// Typed handler for basic_parser: fills a RawJob as the events arrive and
// stops at the first value of the wrong shape, keeping the reader's message.
class JobHandler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  RawJob job;
  std::string message;  // set when the handler stopped the parser
  // Where the stop byte lies relative to the offset the parser returns: that
  // offset is just past a number (-1), on a string's closing quote or a
  // bracket (0), and on the first letter of true/false/null (+3/+4).
  std::ptrdiff_t stop_shift = 0;
  std::string open;  // '{' or '[' per open container, skipped ones included
  // True from a key until its value begins. It tells a missing colon from a missing comma, since a
  // closing quote can precede either.
  bool after_key = false;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  // The object is judged by what its parent expects, so slot() is asked before the new frame is
  // pushed. At the root the stack is empty and slot() answers Job.
  bool on_object_begin(bj::error_code& ec) {
    open.push_back('{');
    after_key = false;
    // Inside a skipped value only depth counts. For an unknown key holding {"a":[1]}, skip_ goes
    // 1, 2, 1, 0 and normal reading resumes after the closing brace.
    if (skip_ > 0) return ++skip_, true;
    const Slot s = slot();
    if (s.ignore) return skip_ = 1, true;
    switch (s.want) {
      case Want::Job:
        frames_.emplace_back(FrameKind::Job);
        return true;
      case Want::Pruning:
        // Filled outside job and moved in when the object closes, so job.pruning is set only after
        // its required fields have been checked.
        pruning_ = RawPruning{};
        frames_.emplace_back(FrameKind::Pruning);
        return true;
      case Want::I64Map:
        frames_.emplace_back(FrameKind::Incumbents);
        return true;
      case Want::F64Map:
        frames_.emplace_back(FrameKind::Bars);
        return true;
      default:
        return invalid_type(ec, "map", s.want, 0);
    }
  }

  bool on_object_end(std::size_t, bj::error_code& ec) {
    open.pop_back();
    after_key = false;
    if (skip_ > 0) return --skip_, true;
    // f refers into frames_ and dangles after pop_back, so its fields are used first. The text {}
    // stops here with "missing field `baseUrl`", the first required row.
    const Frame& f = frames_.back();
    if (f.kind == FrameKind::Job) {
      if (!check_required(ec, read_fields, f.seen)) return false;
    } else if (f.kind == FrameKind::Pruning) {
      if (!check_required(ec, pruning_fields, f.seen)) return false;
      frames_.pop_back();
      job.pruning = std::move(pruning_);
      return true;
    }
    frames_.pop_back();
    return true;
  }

  bool on_array_begin(bj::error_code& ec) {
    open.push_back('[');
    after_key = false;
    if (skip_ > 0) return ++skip_, true;
    const Slot s = slot();
    if (s.ignore) return skip_ = 1, true;
    if (s.want == Want::U32List) {
      frames_.emplace_back(FrameKind::GpuIds);
      return true;
    }
    return invalid_type(ec, "sequence", s.want, 0);
  }

  bool on_array_end(std::size_t, bj::error_code&) {
    open.pop_back();
    after_key = false;
    if (skip_ > 0) return --skip_, true;
    frames_.pop_back();
    return true;
  }

  // A key may come in pieces: the parts gather in buf_ and on_key adds the last one. Strings share
  // the buffer, so each finished token must leave it empty.
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (skip_ == 0) buf_.append(s.data(), s.size());
    return true;
  }

  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    after_key = true;
    if (skip_ > 0) return true;
    buf_.append(s.data(), s.size());
    Frame& f = frames_.back();
    bool ok = true;
    if (f.kind == FrameKind::Job) {
      ok = select_field(ec, f, read_fields);
    } else if (f.kind == FrameKind::Pruning) {
      ok = select_field(ec, f, pruning_fields);
    } else {
      f.map_key = buf_;
    }
    buf_.clear();
    return ok;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (skip_ == 0) buf_.append(s.data(), s.size());
    return true;
  }

  bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
    after_key = false;
    if (skip_ > 0) return true;
    buf_.append(s.data(), s.size());
    std::string text = std::move(buf_);
    buf_.clear();
    const Slot sl = slot();
    if (sl.ignore) return true;
    if (sl.want != Want::Text) return invalid_type(ec, reader::found_string(text), sl.want, 0);
    store_text(std::move(text));
    return true;
  }

  bool on_number_part(bj::string_view, bj::error_code&) { return true; }

  // Integers are accepted where a double is wanted, so "margin": 1 stores 1.0. Above 2^53 in
  // magnitude that conversion can round.
  bool on_int64(std::int64_t v, bj::string_view, bj::error_code& ec) {
    after_key = false;
    if (skip_ > 0) return true;
    const Slot s = slot();
    if (s.ignore) return true;
    switch (s.want) {
      case Want::U32:
        // An integer of the right kind but outside 0 to 4294967295 is an invalid value, not an
        // invalid type.
        if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
          return invalid_value(ec, reader::found_integer(v), s.want);
        store_u32(static_cast<std::uint32_t>(v));
        return true;
      case Want::I64:
        store_i64(v);
        return true;
      case Want::F64:
        store_f64(static_cast<double>(v));
        return true;
      default:
        return invalid_type(ec, reader::found_integer(v), s.want, -1);
    }
  }

  bool on_uint64(std::uint64_t v, bj::string_view, bj::error_code& ec) {
    after_key = false;
    if (skip_ > 0) return true;
    const Slot s = slot();
    if (s.ignore) return true;
    switch (s.want) {
      case Want::U32:
      case Want::I64:
        // Only values above the signed 64-bit range arrive here.
        return invalid_value(ec, reader::found_unsigned(v), s.want);
      case Want::F64:
        store_f64(static_cast<double>(v));
        return true;
      default:
        return invalid_type(ec, reader::found_unsigned(v), s.want, -1);
    }
  }

  bool on_double(double v, bj::string_view, bj::error_code& ec) {
    after_key = false;
    if (skip_ > 0) return true;
    const Slot s = slot();
    if (s.ignore) return true;
    // Tested before the wanted kind, so an infinite result is reported as out of range even where
    // a string was expected.
    if (!std::isfinite(v)) return stop(ec, "number out of range", -1);
    if (s.want == Want::F64) {
      store_f64(v);
      return true;
    }
    // A number that arrives as a double is refused for u32 and i64 even when it is whole, as in
    // 3.0.
    return invalid_type(ec, reader::found_float(v), s.want, -1);
  }

  bool on_bool(bool v, bj::error_code& ec) {
    after_key = false;
    if (skip_ > 0) return true;
    const Slot s = slot();
    if (s.ignore) return true;
    // No slot takes a boolean. The shift moves the position to the word's last letter: true
    // starting at offset 10 is reported at 13, false at 14.
    return invalid_type(ec, reader::found_bool(v), s.want, v ? 3 : 4);
  }

  bool on_null(bj::error_code& ec) {
    after_key = false;
    if (skip_ > 0) return true;
    const Slot s = slot();
    // Nothing is stored, so the member keeps its initial value as if the key were missing. The
    // seen bit stays set, though, and repeating the key is still a duplicate.
    if (s.ignore || s.nullable) return true;
    return invalid_type(ec, "null", s.want, 3);
  }

  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  std::vector<Frame> frames_;
  RawPruning pruning_;
  std::string buf_;
  std::size_t skip_ = 0;  // depth inside a skipped value

  // Decides from the top frame alone: the selected row for an object with a table, a fixed kind
  // for the elements of lists and maps. Those elements are never nullable, so [null] in gpuIds
  // fails.
  Slot slot() const {
    if (frames_.empty()) return {Want::Job, false, false};
    const Frame& f = frames_.back();
    switch (f.kind) {
      case FrameKind::Job:
        // No row matched the key, so its value is passed over. The load and workload blocks go
        // this way, having no row in job_fields.
        if (f.field < 0) return {Want::Job, false, true};
        return {read_fields[f.field].want, read_fields[f.field].nullable, false};
      case FrameKind::Pruning:
        if (f.field < 0) return {Want::Job, false, true};
        return {pruning_fields[f.field].want, pruning_fields[f.field].nullable, false};
      case FrameKind::GpuIds:
        return {Want::U32, false, false};
      case FrameKind::Incumbents:
        return {Want::I64, false, false};
      case FrameKind::Bars:
        return {Want::F64, false, false};
    }
    return {Want::Job, false, true};
  }

  template <std::size_t N>
  bool select_field(bj::error_code& ec, Frame& f, const std::array<ReadSpec, N>& table) {
    // Reset first, or the value of an unknown key would be stored under the field before it.
    f.field = -1;
    for (std::size_t i = 0; i < N; ++i) {
      if (table[i].key != buf_) continue;
      // Only keys in the table are checked for repeats; an unknown key may occur twice.
      if (f.seen & (1u << i)) return stop(ec, "duplicate field `" + buf_ + "`", 0);
      f.seen |= 1u << i;
      f.field = static_cast<int>(i);
    }
    return true;
  }

  template <std::size_t N>
  bool check_required(bj::error_code& ec, const std::array<ReadSpec, N>& table,
                      std::uint32_t seen) {
    for (std::size_t i = 0; i < N; ++i) {
      if (table[i].required && !(seen & (1u << i)))
        return stop(ec, "missing field `" + std::string(table[i].key) + "`", 0);
    }
    return true;
  }

  // Ends the parse: the parser gives up on false with ec set, and read_raw_job picks up message
  // and stop_shift. The message must not be empty, as an empty one marks a fault of the parser's
  // own.
  bool stop(bj::error_code& ec, std::string msg, std::ptrdiff_t shift) {
    message = std::move(msg);
    stop_shift = shift;
    ec = bj::error::test_failure;  // the parser needs a code; the message is ours
    return false;
  }

  bool invalid_type(bj::error_code& ec, std::string_view found, Want want, std::ptrdiff_t shift) {
    return stop(
        ec, "invalid type: " + std::string(found) + ", expected " + std::string(expecting(want)),
        shift);
  }

  bool invalid_value(bj::error_code& ec, std::string_view found, Want want) {
    return stop(
        ec, "invalid value: " + std::string(found) + ", expected " + std::string(expecting(want)),
        -1);
  }

  // Only the job's own fields want text, so field is a JobFieldId here. A new text field needs a
  // case below, or its value is dropped without an error.
  void store_text(std::string v) {
    switch (frames_.back().field) {
      case id(JobFieldId::BaseUrl):
        job.base_url = std::move(v);
        break;
      case id(JobFieldId::Model):
        job.model = std::move(v);
        break;
      case id(JobFieldId::Profile):
        job.profile = std::move(v);
        break;
      case id(JobFieldId::Objective):
        job.objective = std::move(v);
        break;
      case id(JobFieldId::Suite):
        job.suite = std::move(v);
        break;
      case id(JobFieldId::CorpusDir):
        job.corpus_dir = std::move(v);
        break;
      default:
        break;
    }
  }

  void store_u32(std::uint32_t v) {
    const Frame& f = frames_.back();
    // Must come before the switch, because field stays -1 in a list's frame.
    if (f.kind == FrameKind::GpuIds) {
      job.gpu_ids.push_back(v);
      return;
    }
    switch (f.field) {
      case id(JobFieldId::MaxParallel):
        job.max_parallel = v;
        break;
      case id(JobFieldId::CpuPhysicalCores):
        job.cpu_physical_cores = v;
        break;
      case id(JobFieldId::PcieNewErrors):
        job.pcie_new_errors = v;
        break;
      case id(JobFieldId::PcieMinGen):
        job.pcie_min_gen = v;
        break;
      case id(JobFieldId::PcieMinWidth):
        job.pcie_min_width = v;
        break;
      default:
        break;
    }
  }

  // Reached only from an incumbents frame, the one place that wants an i64. A repeated map key
  // replaces the earlier number instead of failing.
  void store_i64(std::int64_t v) {
    Frame& f = frames_.back();
    pruning_.incumbents.insert_or_assign(f.map_key, v);
  }

  void store_f64(double v) {
    Frame& f = frames_.back();
    if (f.kind == FrameKind::Bars) {
      pruning_.bars.insert_or_assign(f.map_key, v);
    } else if (f.kind == FrameKind::Pruning) {
      pruning_.margin = v;
    } else if (f.field == id(JobFieldId::LockedClockMhz)) {
      job.locked_clock_mhz = v;
    } else if (f.field == id(JobFieldId::PcieBandwidthGbps)) {
      job.pcie_bandwidth_gbps = v;
    }
  }
};

std::string parser_message(const bj::error_code& ec, std::string_view text, std::size_t stop,
                           const JobHandler& h) {
  if (ec == bj::error::incomplete) return reader::describe_eof(text, h.open);
  if (ec == bj::error::syntax) return reader::describe_syntax(text, stop, h.open, h.after_key);
  if (ec == bj::error::too_deep) return "recursion limit exceeded";
  if (ec == bj::error::expected_hex_digit) return "invalid escape";
  if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::expected_utf16_escape)
    return "lone leading surrogate in hex escape";
  if (ec == bj::error::illegal_trailing_surrogate) return "invalid unicode code point";
  if (ec == bj::error::exponent_overflow) return "number out of range";
  return ec.message();
}

}  // namespace

error::Result<RawJob> read_raw_job(std::string_view text) {
  bj::parse_options opt;
  opt.max_depth = max_nesting;
  bj::basic_parser<JobHandler> parser(opt);
  bj::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  JobHandler& h = parser.handler();
  if (ec) {
    std::string msg;
    std::size_t stop = used;
    // A message means the handler stopped the parse and ec is only its placeholder, so this is
    // tested before the code is interpreted.
    if (!h.message.empty()) {
      msg = std::move(h.message);
      const auto shifted = static_cast<std::ptrdiff_t>(used) + h.stop_shift;
      stop = shifted < 0 ? 0 : static_cast<std::size_t>(shifted);
    } else {
      msg = parser_message(ec, text, used, h);
      // The text ran out: the last byte read is where reading stopped.
      if (ec == bj::error::incomplete) stop = text.empty() ? 0 : text.size() - 1;
    }
    return std::unexpected(error::BenchError::job_json(msg + reader::position_suffix(text, stop)));
  }
  if (used < text.size())
    return std::unexpected(
        error::BenchError::job_json("trailing characters" + reader::position_suffix(text, used)));
  return std::move(h.job);
}

}  // namespace job
