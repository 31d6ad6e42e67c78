/*
 * Keeps finished connections in a stack per lane and origin, so that a request can skip the
 * connect and the handshake. A request pops one with take_idle(), or makes one with
 * new_connection() when that gives null, and returns it through give_back(). fill_idle() tops a
 * stack up beforehand with concurrent open_idle() coroutines. Each lane's mutex guards its own
 * map, while a connection taken out belongs to its caller alone.
 */
#include "http/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <chrono>

#include "http/tls_context.hpp"
#include "runtime/countdown.hpp"

namespace http {

namespace asio = boost::asio;

error::Result<std::shared_ptr<HttpClient>> HttpClient::create(
    std::vector<runtime::Executor> lanes) {
  auto tls = make_client_tls_context();
  if (!tls)
    return std::unexpected(
        error::BenchError::no_measurable_response("HTTP client init: " + tls.error()));
  return std::make_shared<HttpClient>(std::move(lanes), std::move(*tls));
}

HttpClient::HttpClient(std::vector<runtime::Executor> lanes, asio::ssl::context tls)
    : tls_(std::move(tls)) {
  // A Lane holds a mutex and cannot be moved, hence the pointer.
  for (const auto& ex : lanes) lanes_.push_back(std::make_unique<Lane>(ex));
}

std::unique_ptr<Connection> HttpClient::take_idle(std::size_t lane, const Origin& origin) {
  Lane& l = *lanes_[lane];
  for (;;) {
    // Declared outside the locked block, so that checking a connection and closing a dead one
    // happen without the mutex.
    std::unique_ptr<Connection> connection;
    {
      std::lock_guard lock(l.mutex);
      auto it = l.idle.find(origin.key);
      if (it == l.idle.end() || it->second.empty()) return nullptr;
      connection = std::move(it->second.back());
      it->second.pop_back();
    }
    if (connection->looks_reusable()) return connection;
  }
}

std::unique_ptr<Connection> HttpClient::new_connection(std::size_t lane, const Origin& origin) {
  // The connection refers to tls_, so the client must outlive it.
  return std::make_unique<Connection>(lanes_[lane]->executor, origin, tls_);
}

void HttpClient::give_back(std::size_t lane, std::unique_ptr<Connection> connection) {
  if (!connection) return;
  // Otherwise the last exchange's deadline would abort the connection while it idles.
  connection->expires_never();
  Lane& l = *lanes_[lane];
  std::lock_guard lock(l.mutex);
  auto& kept = l.idle[connection->key()];
  // One over the limit stays in the parameter and closes with it.
  if (kept.size() < max_idle_per_origin) kept.push_back(std::move(connection));
}

std::size_t HttpClient::Lane::live_idle(const std::string& key) {
  std::lock_guard lock(mutex);
  auto it = idle.find(key);
  if (it == idle.end()) return 0;
  std::erase_if(it->second, [](const auto& c) { return !c->looks_reusable(); });
  return it->second.size();
}

bool HttpClient::has_usable_idle(std::size_t lane, const Origin& origin) {
  Lane& l = *lanes_[lane];
  std::lock_guard lock(l.mutex);
  auto it = l.idle.find(origin.key);
  if (it == l.idle.end()) return false;
  // Only the newest end is checked; dead connections beneath a live one stay.
  auto& kept = it->second;
  while (!kept.empty() && !kept.back()->looks_reusable()) kept.pop_back();
  return !kept.empty();
}

runtime::Task<void> HttpClient::open_idle(std::size_t lane, Origin origin) {
  const auto deadline =
      std::chrono::steady_clock::now() + connect_time_limit + handshake_time_limit;
  auto connection = new_connection(lane, origin);
  auto failed = co_await connection->open(origin, deadline);
  if (!failed) give_back(lane, std::move(connection));
}

std::size_t HttpClient::idle_count(const Origin& origin) const {
  std::size_t n = 0;
  for (const auto& l : lanes_) {
    // Lanes are locked in turn, so the sum is no single instant's count.
    std::lock_guard lock(l->mutex);
    if (auto it = l->idle.find(origin.key); it != l->idle.end()) n += it->second.size();
  }
  return n;
}

runtime::Task<void> HttpClient::fill_idle(std::size_t lane, Origin origin, std::size_t count) {
  // A server whose keep-alive time-out is shorter than the pause since the
  // connections were last used has closed them; a worker would otherwise
  // meet that inside the point's clock and connect there.
  const std::size_t idle = lanes_[lane]->live_idle(origin.key);
  count = std::min(count, max_idle_per_origin);
  // Also keeps the unsigned count - idle from wrapping: asked for 2000 with 1000 idle, the cap of
  // 1024 leaves 24 to open.
  if (idle >= count) co_return;
  // Every opener is bounded by the connect and handshake limits.
  auto wave = std::make_shared<runtime::Countdown>(lanes_[lane]->executor, count - idle);
  // An opener arrives even when it fails, or the wait below would never end.
  for (std::size_t i = idle; i < count; ++i)
    asio::co_spawn(lanes_[lane]->executor, open_idle(lane, origin),
                   [wave](std::exception_ptr) { wave->arrive(); });
  co_await wave->async_wait(runtime::use_task);
}

}  // namespace http
