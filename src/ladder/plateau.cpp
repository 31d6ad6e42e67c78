/*
 * Applies the suite's plateau gain as an inclusive threshold between two throughputs.
 */
#include "ladder/plateau.hpp"

#include "suite/v2/suite.hpp"

namespace ladder {

bool reaches_plateau(double throughput, double higher) {
  return throughput >= (1.0 - suite::v2::ladder_plateau_gain) * higher;
}

}  // namespace ladder
