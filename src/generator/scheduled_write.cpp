#include "generator/scheduled_write.hpp"

#include <exception>

#include "http/exchange.hpp"

namespace generator {

using Clock = std::chrono::steady_clock;

runtime::Task<void> ready_own(http::HttpClient& client, std::size_t lane,
                              const http::HttpTarget& target,
                              std::unique_ptr<http::Connection>& own) {
  if (own && own->looks_reusable()) co_return;
  own.reset();
  try {
    auto fresh = client.new_connection(lane, target.origin);
    const auto failed = co_await fresh->open(target.origin, Clock::now() + max_wait);
    // A connection that cannot be opened now is tried again at the send,
    // where its failure becomes the request's.
    if (!failed) own = std::move(fresh);
  } catch (const std::exception&) {
  }
}

runtime::Task<void> write_on_schedule(const http::HttpTarget& target, std::string_view body,
                                      Clock::time_point due, OpenLoopSender& sender,
                                      SendTicket& ticket, SentSignal& sent,
                                      ScheduledSend& sending) {
  http::Connection* connection = sending.own != nullptr ? sending.own->get() : nullptr;
  if (connection == nullptr) {
    if (Clock::now() < due) {
      sent.expires_at(due);
      co_await sent.async_wait(runtime::use_task);
    }
    co_return;
  }
  // The sender writes it at its instant; the caller's loop only reads the answer.
  http::render_head(connection->request_head, "POST", target, body.size());
  connection->expires_never();
  ticket.due = due;
  ticket.connection = connection;
  ticket.head = connection->request_head;
  ticket.body = body;
  ticket.sent = false;
  sender.hand_over(ticket);
  if (!ticket.sent) {
    sent.expires_at(Clock::time_point::max());
    co_await sent.async_wait(runtime::use_task);
  }
  sending.prewritten = true;
  sending.write_error = ticket.error;
  sending.written = ticket.written;
}

}  // namespace generator
