/*
 * Sizes a point's prompts from the shared ladder state and clamps the count to 32 bits, so that
 * the cast cannot wrap to a small number.
 */
#include "phases/ladder_state.hpp"

#include <algorithm>
#include <limits>

#include "ladder/search.hpp"

namespace phases {

std::uint32_t point_prompts(const LadderState& state, std::uint32_t concurrency) {
  auto prompts = ladder::prompts_for_point(concurrency, state.prompt_cap, state.request_seconds,
                                           suite::v2::ladder_point_target_seconds);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(prompts, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace phases
