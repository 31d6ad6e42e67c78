#pragma once
// The JSON of an open-loop run's points: the point record's summary and the
// metrics blob's account of the load and its points.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <span>

#include "job/load_block.hpp"
#include "records/rate_point.hpp"

namespace reduce {

// A rate point record's summary: the ladder point's keys, then p99 TTFT,
// the achieved rate, the send lag, the waits and whether the client set the
// pace.
boost::json::object rate_point_summary(const records::RatePoint& p);

// The load block as resolved: `rates` are the offered rates measured, in
// order, repeats left out.
boost::json::object load_json(const job::Load& load, std::span<const records::RatePoint> points);

boost::json::array rate_points_json(std::span<const records::RatePoint> points);

}  // namespace reduce
