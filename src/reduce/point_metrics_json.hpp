#pragma once
// A point's metrics as recorded under "result" in the metrics blob: counts as
// integers, the rest as numbers, absent statistics as null.
#include <boost/json/object.hpp>

#include "records/point_metrics.hpp"

namespace reduce {

boost::json::object point_metrics_json(const records::PointMetrics& m);

}  // namespace reduce
