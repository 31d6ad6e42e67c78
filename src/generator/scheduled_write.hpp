#pragma once
// One open-loop request made ready and handed to the sender: its connection
// opened a moment before its instant, its head rendered, and the write left
// to the sender's thread, which writes it on time.
#include <chrono>
#include <memory>
#include <string_view>

#include "generator/open_loop_sender.hpp"
#include "generator/stream_completion.hpp"
#include "http/client.hpp"
#include "http/target.hpp"
#include "runtime/executor.hpp"

namespace generator {

// How long before its instant a request's connection is made ready and its
// body built: enough for a connect and a handshake, short enough that the
// server does not close the connection as idle in between.
inline constexpr std::chrono::milliseconds prepare_lead{100};

// Keeps `own` ready for the next request: a new connection when it holds
// none that looks reusable. One that cannot be opened now is left empty:
// the request then meets the failure itself when it is sent.
runtime::Task<void> ready_own(http::HttpClient& client, std::size_t lane,
                              const http::HttpTarget& target,
                              std::unique_ptr<http::Connection>& own);

// Writes `body` on `*sending.own` at `due` through `sender` and waits until
// it is written; `sending` then says when, and how it went. `ticket` and
// `sent` are the caller's, reused from request to request. Without a
// connection in `own`, only waits for `due`: the request goes out from
// stream_on_lane, on time, and meets the failure itself.
runtime::Task<void> write_on_schedule(const http::HttpTarget& target, std::string_view body,
                                      std::chrono::steady_clock::time_point due,
                                      OpenLoopSender& sender, SendTicket& ticket, SentSignal& sent,
                                      ScheduledSend& sending);

}  // namespace generator
