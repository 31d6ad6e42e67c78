#pragma once
// The load of a sessions point: conversations, each running its turns in
// order, every turn sending the whole history so far with the answers the
// engine really gave, then waiting the turn's think time. In the closed
// loop the point's concurrency is the number of conversations in
// progress; under a load, conversations start at the instants of a
// schedule.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "corpus/corpus.hpp"
#include "generator/point_runner.hpp"
#include "generator/rate_runner.hpp"
#include "http/client.hpp"
#include "job/workload_block.hpp"

namespace generator {

// What every conversation of a point shares; all of it outlives the point.
struct Conversations {
  const corpus::Corpus& corpus;
  const job::Sessions& block;
  std::span<const std::string> system_prompts;
  std::string_view base_url;
  std::string_view model;
  std::uint64_t first = 0;  // the run's number of the point's first conversation
};

// Runs conversations first .. first + block.sessions - 1 through
// max(concurrency, 1) workers over /v1/chat/completions. Each sample
// carries its turn number; a turn that fails ends its conversation (the
// next one would have no answer to carry), and the turns it did not send
// are not in the samples.
boost::asio::awaitable<PointRun> run_session_point(http::HttpClient& client,
                                                   const Conversations& conversations,
                                                   std::uint32_t concurrency);

// Conversation i starts at `offsets_s[i]` seconds after the point's start,
// its first turn timed from that instant, from at most `max_in_flight`
// conversations in progress (one that finds them all busy starts late and
// counts as waited). Its later turns follow its answers, as in the closed
// loop. The send lag and first tokens are those of the first turns.
boost::asio::awaitable<RateRun> run_session_rate_point(http::HttpClient& client,
                                                       const Conversations& conversations,
                                                       std::span<const double> offsets_s,
                                                       std::uint32_t max_in_flight);

}  // namespace generator
