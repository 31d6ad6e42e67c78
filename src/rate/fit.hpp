#pragma once
// How well the gaps between instants fit the exponential of a rate: the
// check that a Poisson schedule, and the requests sent from it, arrive as
// Poisson arrivals should. Pure.
#include <cstddef>
#include <vector>

namespace rate {

// The Kolmogorov-Smirnov distance between the gaps of `instants_s` (in any
// order; NaN left out) and the exponential distribution of mean 1/rate.
double exponential_ks_distance(std::vector<double> instants_s, double rate);

// The distance below which a fit of `gaps` gaps passes at p = 0.01.
double ks_bound_p01(std::size_t gaps);

}  // namespace rate
