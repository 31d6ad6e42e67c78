#pragma once
// The prefix figures of a point, from its samples, and their summary keys.
#include <boost/json/object.hpp>
#include <span>

#include "records/prefix_figures.hpp"
#include "records/request_sample.hpp"

namespace reduce {

// `conversations`: the samples are turns of conversations, so their first
// tokens are told apart by turn; else those figures stay unknown.
records::PrefixFigures prefix_figures(std::span<const records::RequestSample> samples,
                                      bool conversations);

// Adds "cached_prompt_tokens", "cached_prompt_share" and the first- and
// later-turn TTFT percentiles to a point summary; null where unknown.
void add_prefix_summary(boost::json::object& summary, const records::PrefixFigures& figures);

}  // namespace reduce
