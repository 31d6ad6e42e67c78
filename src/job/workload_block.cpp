/*
 * Turns the job's workload value into a Sessions or a Trace, or into a job_invalid error that
 * names the offending key. The kind picks the branch; there known_only looks over the keys first,
 * and only then does the branch's reader check the values. Each reader starts from a
 * default-constructed struct, so a key left out keeps the default declared in the header. The
 * first fault ends the read, and one message comes back however many faults the block has.
 */
#include "job/workload_block.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "jsonval/json_text.hpp"
#include "jsonval/numeric.hpp"

namespace job {
namespace {

namespace bj = boost::json;
namespace v2 = suite::v2;

// known_only checks the whole block against this list, so it has to hold "kind" as well as each
// key read_sessions looks up. A key added to the reader but not here is refused as unknown before
// the reader runs.
constexpr std::array<std::string_view, 6> session_keys = {
    "kind", "sessions", "systemPromptTokens", "systemPrompts", "thinkTimeS", "turns"};
constexpr std::array<std::string_view, 4> trace_keys = {"blockTokens", "file", "kind", "speed"};

error::BenchError invalid(std::string message) {
  return error::BenchError::job_invalid(std::move(message));
}

// The JSON form keeps a quoted value on one line and shows its type: the string "5" appears with
// its quotes, the number 5 without.
std::string text_of(const bj::value& v) { return jsonval::to_compact(v); }

// A whole number from `low` to `high`.
error::Result<std::uint32_t> count_at(const bj::object& block, std::string_view key,
                                      std::uint32_t fallback, std::uint32_t low,
                                      std::uint32_t high) {
  // An absent key gives the fallback without a range check, while a key that is present with null
  // is refused, since num has no number for it.
  const auto* v = block.if_contains(key);
  if (v == nullptr) return fallback;
  const auto n = jsonval::num(*v);
  // The test for a number comes first because the rest dereferences n. 4.0 passes as 4, and 4.5
  // fails the floor comparison.
  if (!n || !(*n >= low && *n <= high) || std::floor(*n) != *n)
    return std::unexpected(invalid("workload." + std::string(key) + " " + text_of(*v) +
                                   " is not a whole number from " + std::to_string(low) + " to " +
                                   std::to_string(high)));
  // The range check above makes this cast exact: n is whole and between two uint32 bounds.
  return static_cast<std::uint32_t>(*n);
}

// [low, high]: two numbers, the first not above the second, each within
// [min, max]; a lone number is both.
error::Result<std::pair<double, double>> range_at(const bj::object& block, std::string_view key,
                                                  std::pair<double, double> fallback, double min,
                                                  double max, bool whole) {
  const auto* v = block.if_contains(key);
  if (v == nullptr) return fallback;
  std::optional<double> low, high;
  // Only a list of exactly two takes this path. Any other list reaches num below, which gives
  // nothing for an array, so [1, 2, 3] is refused with the same message as a string would be.
  if (const auto* list = v->if_array(); list != nullptr && list->size() == 2) {
    low = jsonval::num((*list)[0]);
    high = jsonval::num((*list)[1]);
  } else {
    // A lone 5 becomes the pair {5, 5}, a range with a single value.
    low = high = jsonval::num(*v);
  }
  const auto fits = [&](std::optional<double> x) {
    return x && *x >= min && *x <= max && (!whole || std::floor(*x) == *x);
  };
  // Both ends must pass fits before they are compared, as fits is what proves that the optionals
  // hold a value.
  if (!fits(low) || !fits(high) || *low > *high) {
    // Bounds are written as reals, so a maximum of 64 reads "64.0" in the message.
    const auto bound = [](double x) { return jsonval::to_compact(bj::value(x)); };
    return std::unexpected(invalid(
        "workload." + std::string(key) + " " + text_of(*v) + " is not [low, high] with " +
        bound(min) + " <= low <= high <= " + bound(max) + (whole ? ", whole numbers" : "")));
  }
  return std::pair{*low, *high};
}

error::Result<Sessions> read_sessions(const bj::object& block) {
  // The defaults of `s` serve as the fallbacks below, so they are stated in one place, the struct.
  Sessions s;
  auto sessions = count_at(block, "sessions", s.sessions, 1, max_sessions);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  s.sessions = *sessions;
  auto turns = range_at(block, "turns", {s.turns_min, s.turns_max}, 1, max_turns, true);
  if (!turns) return std::unexpected(std::move(turns.error()));
  // range_at was asked for whole numbers from 1 to max_turns, so neither cast loses anything.
  s.turns_min = static_cast<std::uint32_t>(turns->first);
  s.turns_max = static_cast<std::uint32_t>(turns->second);
  auto prompts = count_at(block, "systemPrompts", s.system_prompts, 1, max_system_prompts);
  if (!prompts) return std::unexpected(std::move(prompts.error()));
  s.system_prompts = *prompts;
  auto tokens =
      count_at(block, "systemPromptTokens", s.system_prompt_tokens, 0, max_system_prompt_tokens);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  s.system_prompt_tokens = *tokens;
  // Unlike turns, think time may be fractional: [0.5, 2] is accepted as it stands.
  auto think = range_at(block, "thinkTimeS", {0, 0}, 0, max_think_time_s, false);
  if (!think) return std::unexpected(std::move(think.error()));
  s.think_min_s = think->first;
  s.think_max_s = think->second;
  return s;
}

error::Result<Trace> read_trace_block(const bj::object& block) {
  Trace t;
  const auto* file = block.if_contains("file");
  // Only the form is checked here, a non-empty string; the file itself is not opened. The null
  // test comes first because the later ones dereference `file`.
  if (file == nullptr || !file->is_string() || file->get_string().empty())
    return std::unexpected(invalid("workload.file " + (file ? text_of(*file) : "(missing)") +
                                   " is not the path of a trace"));
  t.file = std::string(file->get_string());
  if (const auto* v = block.if_contains("speed")) {
    const auto speed = jsonval::num(*v);
    // Zero is refused along with negative values, while fractions such as 0.5 pass. There is no
    // upper limit beyond being finite.
    if (!speed || !std::isfinite(*speed) || *speed <= 0)
      return std::unexpected(invalid("workload.speed " + text_of(*v) + " is not above 0"));
    t.speed = *speed;
  }
  auto tokens = count_at(block, "blockTokens", t.block_tokens, 1, max_block_tokens);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  t.block_tokens = *tokens;
  return t;
}

// Stops at the first key that is not in the list, in the object's own order, so a block with two
// unknown keys reports one of them.
template <std::size_t N>
error::Result<void> known_only(const bj::object& block,
                               const std::array<std::string_view, N>& keys) {
  for (const auto& member : block)
    if (std::ranges::find(keys, std::string_view(member.key())) == keys.end())
      return std::unexpected(invalid("unknown key workload." + std::string(member.key())));
  return {};
}

}  // namespace

error::Result<std::optional<Workload>> read_workload(const bj::value& value,
                                                     std::optional<v2::Objective> objective,
                                                     bool has_load) {
  // No block is a success with an empty optional, distinct from an error; the objective and
  // has_load are not looked at.
  if (value.is_null()) return std::optional<Workload>{};
  const auto* block = value.if_object();
  if (block == nullptr)
    return std::unexpected(invalid("workload " + text_of(value) + " is not an object"));
  const auto* kind = block->if_contains("kind");
  const std::string_view name =
      kind != nullptr && kind->is_string() ? std::string_view(kind->get_string()) : "";
  if (name == "sessions") {
    // Keys are checked before values, so a misspelt key is reported as such instead of its default
    // being used silently.
    if (auto ok = known_only(*block, session_keys); !ok) return std::unexpected(ok.error());
    auto sessions = read_sessions(*block);
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    return std::optional<Workload>(*sessions);
  }
  if (name == "trace") {
    if (auto ok = known_only(*block, trace_keys); !ok) return std::unexpected(ok.error());
    // Conflicts with the rest of the job are reported before the trace's own values are read, so
    // they win over a bad file or speed.
    if (has_load)
      return std::unexpected(
          invalid("workload trace cannot take a load block: the trace carries its own arrivals"));
    // A job without an objective skips this test.
    if (objective && v2::policy(*objective).point == v2::PrimaryPoint::C1)
      return std::unexpected(invalid("workload trace cannot serve objective '" +
                                     std::string(v2::to_string(*objective)) +
                                     "': it measures one stream"));
    auto trace = read_trace_block(*block);
    if (!trace) return std::unexpected(std::move(trace.error()));
    return std::optional<Workload>(std::move(*trace));
  }
  // Both branches above return, so only a kind that matched neither gets here; the message tells a
  // missing kind from a wrong one.
  return std::unexpected(invalid("workload.kind " + (kind ? text_of(*kind) : "(missing)") +
                                 " is not sessions or trace"));
}

}  // namespace job
