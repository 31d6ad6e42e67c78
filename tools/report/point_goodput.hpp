#pragma once
// A point's goodput as the run's headline goodput_rps counts it, read from
// whichever record holds the point. Showing the request_goodput figure as
// measured would credit a point whose failed requests ruled it out.
#include <boost/json/object.hpp>
#include <cstdint>

#include "ladder/point.hpp"

namespace report {

// From a ladder entry of the result: its metrics hold the good count.
ladder::GoodputFacts entry_goodput_facts(std::uint32_t concurrency, std::uint32_t num_prompts,
                                         const boost::json::object& metrics);

// From a point record's summary, which has no good count. Good requests are
// among the completed ones, so the completed count stands in for it: a point
// short of good requests by that bound is short in fact, and one that is not
// keeps its figure as measured (the result's full metrics settle it).
ladder::GoodputFacts summary_goodput_facts(std::uint32_t concurrency, std::uint32_t num_prompts,
                                           const boost::json::object& summary);

}  // namespace report
