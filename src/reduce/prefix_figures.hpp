#pragma once
// The prefix figures of a point, from its samples, and their summary keys.
#include <boost/json/object.hpp>
#include <span>

#include "records/prefix_figures.hpp"
#include "records/request_sample.hpp"

namespace reduce {

records::PrefixFigures prefix_figures(std::span<const records::RequestSample> samples);

// Adds "cached_prompt_tokens", "cached_prompt_share" and the first- and
// later-turn TTFT percentiles to a point summary; null where unknown.
void add_prefix_summary(boost::json::object& summary, const records::PrefixFigures& figures);

}  // namespace reduce
