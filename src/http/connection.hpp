#pragma once
// One keep-alive connection to an origin, plain or TLS, bound to the event
// loop it was made on, with the read buffer that lives across its requests
// and the deadline of the exchange it carries.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "http/failure.hpp"
#include "http/target.hpp"
#include "runtime/executor.hpp"

namespace http {

// Bounds of each step of opening a connection, so that a port that accepts
// and never answers costs seconds, not the first-token deadline.
inline constexpr std::chrono::seconds connect_time_limit{10};
inline constexpr std::chrono::seconds handshake_time_limit{10};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, runtime::Executor>;
  using TlsStream = boost::asio::ssl::stream<Socket>;
  using ReadResult = std::tuple<boost::system::error_code, std::size_t>;
  // Room for the largest response head plus what may follow it in one read;
  // allocated once and, past the first pages, only touched by large heads.
  static constexpr std::size_t read_capacity = 72 * 1024;
  // The most one read takes. Consumed bytes give their room back at once, so
  // a stream only ever touches this much of the buffer, which keeps a
  // thousand connections' memory small.
  static constexpr std::size_t read_chunk = 16 * 1024;

  // `tls` is used for an https origin and must outlive the connection.
  Connection(const runtime::Executor& ex, const Origin& origin, boost::asio::ssl::context& tls);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Every step after this runs against `deadline`: once it passes, the
  // connection is aborted, whatever it is doing, and deadline_passed() says
  // so from then on. The deadline moves freely, earlier or later, without a
  // timer operation per move.
  void expires_at(Clock::time_point deadline);
  // No deadline: for a connection kept idle between exchanges.
  void expires_never() { expires_at(Clock::time_point::max()); }
  bool deadline_passed() const;

  // Resolves, connects, disables Nagle and, for https, verifies the peer.
  // Connecting and the handshake are each bounded within `deadline`, which
  // holds afterwards. A passed bound fails the step that was running.
  runtime::Task<std::optional<Failure>> open(const Origin& origin, Clock::time_point deadline);

  // Aborts whatever the connection is doing; it is unusable afterwards.
  void abort();

  // False when the peer has closed the idle connection or sent bytes nobody
  // asked for; a kept connection is checked before it is used again. TLS
  // records that carry no application data (session tickets) are read here.
  bool looks_reusable();

  // Writes the request head and body in one gathered write.
  runtime::Task<boost::system::error_code> write(std::string_view head, std::string_view body);
  // The same, at once and blocking until written: for an open-loop sender on
  // a thread of its own, handed the connection while its event loop leaves
  // it alone (no read, no deadline that could fire).
  boost::system::error_code write_now(std::string_view head, std::string_view body);

  // Makes room at the end of the buffer; false when read_capacity bytes are
  // still unconsumed (a response head that never ends).
  bool make_room();
  // Reads what has arrived into the buffer's free room (make_room() first);
  // commit(n) afterwards.
  boost::asio::awaitable<ReadResult, runtime::Executor> read_some();
  void commit(std::size_t n) {
    end_ += n;
    received_ += n;
  }
  // Bytes received over the connection's life: equal before and after a
  // wait when nothing came.
  std::uint64_t received() const { return received_; }

  // Bytes received and not yet consumed.
  std::string_view pending() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t n);

  const std::string& key() const { return key_; }

  std::string request_head;  // the request line and fields, rendered per request

 private:
  struct Deadline;

  Socket& socket();
  // Opens the socket and connects it to `endpoint`.
  runtime::Task<boost::system::error_code> connect_to(
      const boost::asio::ip::tcp::endpoint& endpoint);

  std::string key_;
  boost::asio::ip::basic_resolver<boost::asio::ip::tcp, runtime::Executor> resolver_;
  std::variant<Socket, TlsStream> stream_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t received_ = 0;
  // Shared with the pending wait of its timer, which may complete after the
  // connection is gone and must then find nobody to abort.
  std::shared_ptr<Deadline> deadline_;
};

}  // namespace http
