#pragma once
// Where a ladder's throughput stops growing: the one rule for the climb that
// stops there and for the lines that explain it afterwards.
namespace ladder {

// Whether a concurrency whose throughput is `throughput` already stands on
// the plateau of a higher one that reached `higher`: within the suite's
// plateau gain of it. A doubling that adds less is not worth climbing for.
bool reaches_plateau(double throughput, double higher);

}  // namespace ladder
