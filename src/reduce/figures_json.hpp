#pragma once
// The lines of the figures file: the engine's view of a point, a point's
// failure account and the run's caveats, as JSON objects with their "kind".
// Pure; the figures file writes them. Figures not known are null, never 0;
// shares are fractions.
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine_view/point_view.hpp"
#include "records/request_sample.hpp"

namespace reduce {

// {"kind":"engine_point","concurrency":…,"running_max":…,…}
boost::json::object engine_point_figure(std::uint32_t concurrency,
                                        const engine_view::PointView& view,
                                        std::uint64_t harness_tokens);

// At most this many kinds of failure per point, most frequent first.
inline constexpr std::size_t figure_failure_groups = 10;

// {"kind":"failures",…} for a point where requests failed or were resent;
// nothing when every request completed on its first send.
std::optional<boost::json::object> failures_figure(std::uint32_t concurrency,
                                                   std::span<const records::RequestSample> samples);

// The reasons a run's headline should not be trusted alone.
enum class Caveat {
  prompts_truncated,         // the engine seems to cut the prompts it is sent
  engine_stopped_answering,  // a point's last requests all went unanswered
  client_bound,              // an open-loop point the harness could not send on time
  engine_page_unread,        // the engine's page could not be read: no engine view
  token_count_mismatch,      // the engine counted other output tokens than the harness
  // The headline comes from the point where the engine stopped answering;
  // the figure adds "failed" and "sent".
  headline_from_stopped_engine,
};

std::string_view caveat_name(Caveat caveat);

// {"kind":"caveat","caveat":…,"concurrency":…}; `concurrency` null for a
// caveat of the whole run.
boost::json::object caveat_figure(Caveat caveat, std::optional<std::uint32_t> concurrency);

}  // namespace reduce
