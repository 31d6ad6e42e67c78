#pragma once
// The load of a sessions point: conversations in a closed loop. Each worker
// runs one conversation's turns in order, every turn sending the whole
// history so far with the answers the engine really gave, then waits the
// turn's think time; the point's concurrency is the number of
// conversations in progress.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "corpus/corpus.hpp"
#include "generator/point_runner.hpp"
#include "http/client.hpp"
#include "job/workload_block.hpp"

namespace generator {

// Runs sessions first .. first + block.sessions - 1 through max(concurrency, 1)
// workers over /v1/chat/completions. Each sample carries its turn number;
// a turn that fails ends its conversation (the next one would have no
// answer to carry), and the turns it did not send are not in the samples.
boost::asio::awaitable<PointRun> run_session_point(
    http::HttpClient& client, const corpus::Corpus& corpus, const job::Sessions& block,
    std::span<const std::string> system_prompts, std::string_view base_url, std::string_view model,
    std::uint32_t concurrency, std::uint64_t first);

}  // namespace generator
