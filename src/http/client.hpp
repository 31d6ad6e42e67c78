#pragma once
// The run's one HTTP client, shared by every task: http and https, with a
// pool of keep-alive connections per event loop ("lane") and origin, so that
// a closed-loop worker keeps reusing its connection and a connection never
// leaves the thread it was made on.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/bench_error.hpp"
#include "http/connection.hpp"
#include "http/target.hpp"
#include "runtime/executor.hpp"

namespace http {

class HttpClient {
 public:
  // Idle connections kept per lane and origin; more than a ladder point needs is closed.
  static constexpr std::size_t max_idle_per_origin = 1024;

  // One lane per event loop; each loop must be run by one thread at a time.
  // A failure is "HTTP client init: " + the TLS library's text.
  static error::Result<std::shared_ptr<HttpClient>> create(std::vector<runtime::Executor> lanes);
  static error::Result<std::shared_ptr<HttpClient>> create(const runtime::Executor& lane) {
    return create(std::vector<runtime::Executor>{lane});
  }

  HttpClient(std::vector<runtime::Executor> lanes, boost::asio::ssl::context tls);
  HttpClient(const runtime::Executor& lane, boost::asio::ssl::context tls)
      : HttpClient(std::vector<runtime::Executor>{lane}, std::move(tls)) {}
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The first lane: where callers outside a point run their requests.
  boost::asio::any_io_executor executor() const { return lanes_.front()->executor; }
  std::size_t lane_count() const { return lanes_.size(); }
  const runtime::Executor& lane_executor(std::size_t lane) const { return lanes_[lane]->executor; }

  // The most recently kept connection of `lane` to `origin` that still looks
  // usable, or null. Call on the lane's own thread.
  std::unique_ptr<Connection> take_idle(std::size_t lane, const Origin& origin);
  // A new, not yet opened connection on `lane`.
  std::unique_ptr<Connection> new_connection(std::size_t lane, const Origin& origin);
  // Keeps a connection whose last exchange ended cleanly; its deadline goes.
  void give_back(std::size_t lane, std::unique_ptr<Connection> connection);
  // Whether the most recently kept connection of `lane` to `origin` still
  // looks usable; kept ones the server has closed are dropped on the way.
  // Call on the lane's own thread.
  bool has_usable_idle(std::size_t lane, const Origin& origin);
  // Opens one connection to `origin` on `lane` and keeps it, within the
  // connect and handshake limits. One that cannot be opened is left for the
  // request that would have used it to meet. Run on the lane's own thread.
  runtime::Task<void> open_idle(std::size_t lane, Origin origin);
  // Idle connections to `origin` over all lanes.
  std::size_t idle_count(const Origin& origin) const;

  // Opens connections to `origin` on `lane`, all at once, until `count` are
  // idle there (at most max_idle_per_origin). Kept connections the server
  // has closed meanwhile are dropped first and do not count. A connection
  // that cannot be opened is left for the request that would have used it
  // to meet. Run on the lane's own thread.
  runtime::Task<void> fill_idle(std::size_t lane, Origin origin, std::size_t count);

 private:
  struct Lane {
    explicit Lane(const runtime::Executor& ex) : executor(ex) {}
    runtime::Executor executor;
    // Taken once per request, only ever by the lane's own thread but for
    // idle_count(); never contended on the hot path.
    mutable std::mutex mutex;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Connection>>> idle;

    // Drops the idle connections to `key` that no longer look reusable and
    // counts the others.
    std::size_t live_idle(const std::string& key);
  };

  std::vector<std::unique_ptr<Lane>> lanes_;
  boost::asio::ssl::context tls_;
};

}  // namespace http
