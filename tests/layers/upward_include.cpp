// Compiled with the ladder module's include roots only, which leave out the
// load generator above it: this include must not be found.
#include "generator/point_runner.hpp"
