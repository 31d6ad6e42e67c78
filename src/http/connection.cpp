#include "http/connection.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>

#include "http/peer_verification.hpp"

namespace http {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using runtime::use_task;
using Clock = std::chrono::steady_clock;

// Deadlines move with every chunk of a stream, so rather than arming a timer
// per read, one timer sleeps until the deadline it was armed for and aborts
// the connection only if the deadline has not moved on meanwhile. A deadline
// moved earlier wakes the timer at once.
struct Connection::Deadline : std::enable_shared_from_this<Deadline> {
  Deadline(const runtime::Executor& ex, Connection* c) : timer(ex), owner(c) {}

  void set(Clock::time_point t) {
    at = t;
    if (passed || owner == nullptr) return;
    if (!waiting) {
      arm();
    } else if (t < armed_at || t == Clock::time_point::max()) {
      // The pending wait's handler re-arms for the earlier deadline; an idle
      // connection keeps no wait (and no event loop busy).
      timer.cancel();
    }
  }

  void arm() {
    if (at == Clock::time_point::max()) return;  // nothing to wait for
    armed_at = at;
    waiting = true;
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this()](error_code) { self->on_timer(); });
  }

  void on_timer() {
    waiting = false;
    if (owner == nullptr || passed) return;
    if (Clock::now() < at) {
      arm();
      return;
    }
    passed = true;
    owner->abort();
  }

  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, runtime::Executor> timer;
  Connection* owner;  // null once the connection is gone
  Clock::time_point at = Clock::time_point::max();
  Clock::time_point armed_at = Clock::time_point::max();
  bool waiting = false;
  bool passed = false;
};

namespace {

std::variant<Connection::Socket, Connection::TlsStream> make_stream(const runtime::Executor& ex,
                                                                    const Origin& origin,
                                                                    ssl::context& tls) {
  if (origin.tls)
    return std::variant<Connection::Socket, Connection::TlsStream>(
        std::in_place_type<Connection::TlsStream>, ex, tls);
  return std::variant<Connection::Socket, Connection::TlsStream>(
      std::in_place_type<Connection::Socket>, ex);
}

// What an idle socket holds: nothing yet, unread bytes, or its end (the
// peer's close or an error).
enum class IdleSocket { quiet, bytes, ended };

IdleSocket peek_idle(int fd) {
  char byte;
  auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return IdleSocket::bytes;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IdleSocket::quiet;
  return IdleSocket::ended;
}

}  // namespace

Connection::Connection(const runtime::Executor& ex, const Origin& origin, ssl::context& tls)
    : key_(origin.key),
      resolver_(ex),
      stream_(make_stream(ex, origin, tls)),
      buffer_(new char[read_capacity]),
      deadline_(std::make_shared<Deadline>(ex, this)) {}

Connection::~Connection() {
  deadline_->owner = nullptr;
  deadline_->timer.cancel();
}

void Connection::expires_at(Clock::time_point deadline) { deadline_->set(deadline); }

bool Connection::deadline_passed() const { return deadline_->passed; }

Connection::Socket& Connection::socket() {
  if (auto* plain = std::get_if<Socket>(&stream_)) return *plain;
  return std::get<TlsStream>(stream_).next_layer();
}

runtime::Task<std::optional<Failure>> Connection::open(const Origin& origin,
                                                       Clock::time_point deadline) {
  auto failed = [&](Stage stage, error_code ec) -> std::optional<Failure> {
    if (deadline_passed()) ec = asio::error::timed_out;
    return Failure{stage, ec};
  };
  expires_at(std::min(deadline, Clock::now() + connect_time_limit));
  error_code ec;
  if (origin.numeric_host) {
    auto address = asio::ip::make_address(origin.host, ec);
    if (ec) co_return failed(Stage::connect, ec);
    tcp::endpoint endpoint(address, static_cast<unsigned short>(std::stoul(origin.port)));
    if (auto cec = co_await connect_to(endpoint)) co_return failed(Stage::connect, cec);
  } else {
    auto [rec, endpoints] = co_await resolver_.async_resolve(origin.host, origin.port, use_task);
    if (rec) co_return failed(Stage::resolve, rec);
    error_code cec = asio::error::host_not_found;
    for (const auto& entry : endpoints) {
      cec = co_await connect_to(entry.endpoint());
      if (!cec || deadline_passed()) break;
    }
    if (cec) co_return failed(Stage::connect, cec);
  }
  // Every event is a small write on the server side and a small read here;
  // Nagle would hold our request bytes back.
  socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return failed(Stage::connect, ec);

  if (auto* tls = std::get_if<TlsStream>(&stream_)) {
    expires_at(std::min(deadline, Clock::now() + handshake_time_limit));
    if (auto vec = configure_peer_verification(tls->native_handle(), origin))
      co_return failed(Stage::tls, vec);
    auto [hec] = co_await tls->async_handshake(ssl::stream_base::client, use_task);
    if (hec) co_return failed(Stage::tls, hec);
  }
  expires_at(deadline);
  co_return std::nullopt;
}

runtime::Task<error_code> Connection::connect_to(const tcp::endpoint& endpoint) {
  Socket& s = socket();
  error_code ec;
  if (s.is_open()) s.close(ec);
  s.open(endpoint.protocol(), ec);
  if (!ec) s.non_blocking(true, ec);
  if (ec) co_return ec;
  // A connection made at once (loopback, a near host) goes on to its request
  // without a trip through the event loop, so that a wave of new connections
  // does not queue each request's sending behind the other connects.
  if (::connect(s.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0)
    co_return error_code{};
  if (errno != EINPROGRESS) co_return error_code(errno, boost::system::system_category());
  auto [wec] = co_await s.async_wait(tcp::socket::wait_write, use_task);
  if (wec) co_return wec;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  co_return error_code(err, boost::system::system_category());
}

void Connection::abort() {
  resolver_.cancel();
  error_code ignored;
  socket().close(ignored);
}

bool Connection::looks_reusable() {
  if (begin_ != end_) return false;
  auto& s = socket();
  if (!s.is_open()) return false;
  IdleSocket state = peek_idle(s.native_handle());
  if (auto* tls = std::get_if<TlsStream>(&stream_); tls != nullptr && state == IdleSocket::bytes) {
    // A TLS 1.3 server sends its session tickets after the handshake, so a
    // sound idle connection has records waiting. The socket is non-blocking:
    // OpenSSL takes what has arrived as post-handshake messages and stops
    // with would_block, unless application data or a close came instead.
    char byte;
    error_code ec;
    if (tls->read_some(asio::buffer(&byte, 1), ec) != 0 || ec != asio::error::would_block)
      return false;
    state = peek_idle(s.native_handle());
  }
  return state == IdleSocket::quiet;
}

runtime::Task<error_code> Connection::write(std::string_view head, std::string_view body) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  auto [ec, n] = co_await std::visit(
      [&](auto& stream) { return asio::async_write(stream, buffers, use_task); }, stream_);
  co_return ec;
}

error_code Connection::write_now(std::string_view head, std::string_view body) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  error_code ec;
  std::visit([&](auto& stream) { asio::write(stream, buffers, ec); }, stream_);
  return ec;
}

bool Connection::make_room() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == read_capacity && begin_ != 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return end_ < read_capacity;
}

asio::awaitable<Connection::ReadResult, runtime::Executor> Connection::read_some() {
  auto room = asio::buffer(buffer_.get() + end_, std::min(read_chunk, read_capacity - end_));
  if (auto* plain = std::get_if<Socket>(&stream_)) return plain->async_read_some(room, use_task);
  return std::get<TlsStream>(stream_).async_read_some(room, use_task);
}

void Connection::consume(std::size_t n) {
  begin_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
}

}  // namespace http
