/*
 * Drives prepared HTTP requests over a fixed set of nonblocking sockets from one epoll loop and
 * times the text events in the streamed answers. Each connection is a small state machine: open()
 * and send_some() get the request out, on_readable() hands each read to feed(), and feed() walks
 * head, body and trailer, passing chunk data to scan_events() and on_line(). finish() books the
 * outcome and starts the next request on the same connection, which keeps the loop closed until
 * requests_ is used up. The request cursor, the busy count and the result pointer belong to one
 * run, so runs must not overlap.
 */
#include "reference_reader.hpp"

#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

double ms_between(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes bytes of `in` up to and including the next line feed into `carry`;
// true when the line is now complete.
bool take_line(std::string& carry, std::string_view& in) {
  // Without a line feed the whole input moves into the carry and the next read goes on from there:
  // "1a" and then "\r\n" end up as "1a\r\n".
  const auto nl = in.find('\n');
  const std::size_t n = nl == std::string_view::npos ? in.size() : nl + 1;
  carry.append(in.substr(0, n));
  in.remove_prefix(n);
  return nl != std::string_view::npos;
}

// Only the line is lowered, so the prefix must already be lower case.
bool starts_with_nocase(std::string_view line, std::string_view lower_prefix) {
  if (line.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string post_request_text(std::string_view host_header, std::string_view path,
                              std::string_view body) {
  std::string out = "POST ";
  out += path;
  out += " HTTP/1.1\r\nhost: ";
  out += host_header;
  out += "\r\nuser-agent: morvane-bench\r\ncontent-type: application/json\r\ncontent-length: ";
  // Counted in bytes, so a body with multi-byte UTF-8 is framed correctly.
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

bool is_text_event(std::string_view line) {
  if (!line.starts_with("data:")) return false;
  // A "text" member decides on its own, even null; "delta.content" only
  // counts without one.
  auto non_empty_string_after = [&](std::string_view key) -> std::optional<bool> {
    // nullopt says the key is absent, which lets the caller try the next key; false says it is
    // there without text, as in "text":"" or "text":null.
    const auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view value = line.substr(at + key.size());
    // Two quotes in a row are the empty string. Text that itself begins with a quote is escaped,
    // so its first byte is a backslash and it counts.
    return value.size() >= 2 && value[0] == '"' && value[1] != '"';
  };
  if (auto text = non_empty_string_after(R"("text":)")) return *text;
  return non_empty_string_after(R"("content":)").value_or(false);
}

// The connection vector gets its final size here, at least one, and must never grow or move: epoll
// hands back raw pointers to its elements.
ReferenceReader::ReferenceReader(const sockaddr_in& server, std::uint32_t connections)
    : server_(server),
      epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)),
      connections_(std::max<std::uint32_t>(connections, 1)),
      read_buffer_(kReadBufferSize) {
  if (epoll_fd_ < 0) throw std::runtime_error("epoll_create1 failed");
}

ReferenceReader::~ReferenceReader() {
  for (Connection& c : connections_) {
    if (c.fd >= 0) ::close(c.fd);
  }
  ::close(epoll_fd_);
}

ReferenceRun ReferenceReader::run(std::span<const std::string> requests, std::size_t tokens_hint) {
  ReferenceRun out;
  out.ttft_ms.reserve(requests.size());
  out.itl_ms.reserve(requests.size() * tokens_hint);
  requests_ = requests;
  next_ = 0;
  busy_ = 0;
  out_ = &out;

  // As the harness does, the connections a run uses are open before its
  // clock starts, so no request waits behind the others' connects.
  open_before_start(std::min(connections_.size(), requests_.size()));
  const auto start = Clock::now();
  for (Connection& c : connections_) {
    // With fewer requests than connections the rest stay idle.
    if (next_ >= requests_.size()) break;
    start_request(c);
  }
  std::array<epoll_event, 256> events{};
  // busy_ counts requests started and not yet finished. finish() starts the connection's next
  // request before it returns, so zero here means that none is left either.
  while (busy_ > 0) {
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), -1);
    // After EINTR n is -1, the loop over the events does nothing and the wait is repeated.
    if (n < 0 && errno != EINTR) throw std::runtime_error("epoll_wait failed");
    for (int i = 0; i < n; ++i) {
      Connection& c = *static_cast<Connection*>(events[i].data.ptr);
      if (c.fd < 0) continue;  // dropped earlier in this batch
      const bool writable = (events[i].events & EPOLLOUT) != 0;
      if (c.phase == Phase::Connecting && writable) {
        // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
          drop(c);
          finish(c, false);
          continue;
        }
        c.phase = Phase::Sending;
      }
      // A connect that has just succeeded comes through here in the same pass and sends at once.
      if (c.phase == Phase::Sending && writable) {
        send_some(c);
      } else if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        on_readable(c);
      }
    }
  }
  out.duration_s = std::chrono::duration<double>(Clock::now() - start).count();
  out_ = nullptr;
  return out;
}

void ReferenceReader::start_request(Connection& c) {
  // A connection that finds no request left stays Idle, so that a later close by the server is not
  // booked as a failed request.
  c.phase = Phase::Idle;
  c.request = nullptr;
  if (next_ >= requests_.size()) return;
  c.request = &requests_[next_++];
  // Everything that belongs to one answer is reset, but the socket is kept, so a connection is
  // reused for as long as it stays open.
  c.sent = 0;
  c.carry.clear();
  c.line.clear();
  c.status_seen = false;
  c.ok_status = false;
  c.chunked = false;
  c.has_length = false;
  c.has_text = false;
  // Raised before open(), because a failed open goes through finish(), which lowers it again.
  ++busy_;
  c.t0 = Clock::now();
  if (c.fd < 0 && !open(c)) {
    finish(c, false);
    return;
  }
  // On loopback the handshake is usually done when connect() returns, so
  // the request goes at once rather than after the whole connect wave.
  if (c.phase != Phase::Connecting) c.phase = Phase::Sending;
  send_some(c);
}

// A connect that fails here is not counted: the connection keeps fd -1 and start_request() tries
// again, within that request's own time.
void ReferenceReader::open_before_start(std::size_t count) {
  std::size_t connecting = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Connection& c = connections_[i];
    // Connections still open from an earlier run are used as they are.
    if (c.fd >= 0 || !open(c)) continue;
    if (c.phase == Phase::Connecting) ++connecting;
  }
  std::array<epoll_event, 256> events{};
  while (connecting > 0) {
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 10000);
    if (n <= 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      Connection& c = *static_cast<Connection*>(events[i].data.ptr);
      if (c.fd < 0 || c.phase != Phase::Connecting) continue;
      // Counted down before the result is known, since a failed connect also has nothing more to
      // wait for.
      --connecting;
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) {
        drop(c);
        continue;
      }
      c.phase = Phase::Idle;
      // epoll is level-triggered here: an idle socket left registered for EPOLLOUT would be
      // reported as writable at every wait and keep the loop spinning.
      watch(c, false);
    }
  }
}

// True means connected or still connecting; the phase tells which. On failure the descriptor is
// closed again and fd is back at -1.
bool ReferenceReader::open(Connection& c) {
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) return false;
  // Without this a request's last small segment could wait for the acknowledgement of the earlier
  // ones, and that delay would show in the TTFT.
  const int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &c;
  c.want_write = false;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) {
    drop(c);
    return false;
  }
  if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) == 0)
    return true;
  // EINPROGRESS is the normal answer of a nonblocking connect; its end shows as writability, hence
  // the watch for EPOLLOUT below.
  if (errno != EINPROGRESS) {
    drop(c);
    return false;
  }
  c.phase = Phase::Connecting;
  watch(c, true);
  return true;
}

// Can be called again for the same request and goes on from c.sent: if the socket takes 3000 of
// 5000 bytes, the next EPOLLOUT sends the remaining 2000.
void ReferenceReader::send_some(Connection& c) {
  const std::string& r = *c.request;
  while (c.sent < r.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, handled below, where
    // SIGPIPE would end the process.
    const ssize_t n = ::send(c.fd, r.data() + c.sent, r.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR ||
                         (errno == ENOTCONN && c.phase == Phase::Connecting))) {
      watch(c, true);
      return;
    } else {
      drop(c);
      finish(c, false);
      return;
    }
  }
  // Only now is the answer expected; feed() ignores bytes that come in an earlier phase.
  watch(c, false);
  c.phase = Phase::Head;
}

void ReferenceReader::watch(Connection& c, bool write) {
  // want_write mirrors what epoll has registered, so a request that goes out in one piece costs no
  // epoll_ctl call.
  if (c.want_write == write) return;
  epoll_event ev{};
  ev.events = EPOLLIN | (write ? EPOLLOUT : 0u);
  ev.data.ptr = &c;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.want_write = write;
}

// One recv per event is enough: what does not fit in the buffer is reported again by the next
// wait.
void ReferenceReader::on_readable(Connection& c) {
  const ssize_t n = ::recv(c.fd, read_buffer_.data(), read_buffer_.size(), 0);
  if (n > 0) {
    // One instant per read: the events that came together get the same time.
    feed(c, std::string_view(read_buffer_.data(), static_cast<std::size_t>(n)), Clock::now());
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // A server may close a kept-open connection between requests; that is no failure, and the next
  // request opens a new one.
  const bool in_flight = c.phase != Phase::Idle;
  drop(c);
  if (in_flight) finish(c, false);
}

// Phase, left and the partial lines live in the connection, so a read may end at any byte. After
// finish() the loop must return, because the connection's state then belongs to the next request.
void ReferenceReader::feed(Connection& c, std::string_view in, Clock::time_point now) {
  while (!in.empty()) {
    switch (c.phase) {
      case Phase::Head: {
        if (!take_line(c.carry, in)) return;
        const bool blank = c.carry == "\r\n" || c.carry == "\n";
        if (!blank) head_line(c, c.carry);
        c.carry.clear();
        // The rest of the same read is the start of the body and goes on in the phase start_body()
        // has set.
        if (blank && !start_body(c)) return;
        break;
      }
      case Phase::ChunkSize: {
        if (!take_line(c.carry, in)) return;
        // The size is hexadecimal and parsing stops at the first other character: "1a\r\n" is 26
        // bytes, and a chunk extension after the digits is ignored.
        std::uint64_t size = 0;
        const auto [p, ec] =
            std::from_chars(c.carry.data(), c.carry.data() + c.carry.size(), size, 16);
        (void)p;
        c.carry.clear();
        if (ec != std::errc{}) {
          drop(c);
          finish(c, false);
          return;
        }
        c.left = size;
        // A chunk of size zero ends the body; trailer lines up to a blank one may still follow.
        c.phase = size == 0 ? Phase::Trailer : Phase::ChunkData;
        break;
      }
      case Phase::ChunkData: {
        // Takes what this read has of the chunk: with 100 bytes left and 40 here, 60 stay for the
        // next read.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c.left, in.size()));
        scan_events(c, in.substr(0, n), now);
        in.remove_prefix(n);
        c.left -= n;
        if (c.left == 0) {
          c.phase = Phase::ChunkEnd;
          c.left = 2;  // the CRLF after the data
        }
        break;
      }
      case Phase::ChunkEnd: {
        // The two bytes can come in separate reads, so they are counted down like data.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c.left, in.size()));
        in.remove_prefix(n);
        c.left -= n;
        if (c.left == 0) c.phase = Phase::ChunkSize;
        break;
      }
      case Phase::Trailer: {
        if (!take_line(c.carry, in)) return;
        const bool blank = c.carry == "\r\n" || c.carry == "\n";
        c.carry.clear();
        if (blank) {
          finish(c, true);
          return;
        }
        break;
      }
      case Phase::Sized: {
        // A sized body is skipped without a search for events. has_text stays false, so finish()
        // counts the answer as failed even with a 2xx status; an error answer is read to its end
        // this way and keeps its connection.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c.left, in.size()));
        in.remove_prefix(n);
        c.left -= n;
        if (c.left == 0) {
          finish(c, true);
          return;
        }
        break;
      }
      case Phase::Idle:
      case Phase::Connecting:
      case Phase::Sending:
        return;  // nothing is expected now; a closed loop never gets here
    }
  }
}

void ReferenceReader::head_line(Connection& c, std::string_view line) {
  if (!c.status_seen) {
    // "HTTP/1.1 200 OK"
    c.status_seen = true;
    // The digits sit at offsets 9 to 11, after "HTTP/1.1 ". A shorter or unreadable line leaves 0,
    // which is no success.
    unsigned status = 0;
    if (line.size() > 12) std::from_chars(line.data() + 9, line.data() + 12, status);
    c.ok_status = status >= 200 && status <= 299;
    return;
  }
  constexpr std::string_view kEncoding = "transfer-encoding:";
  constexpr std::string_view kLength = "content-length:";
  if (starts_with_nocase(line, kEncoding)) {
    c.chunked = line.find("chunked") != std::string_view::npos;
  } else if (starts_with_nocase(line, kLength)) {
    line.remove_prefix(kLength.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // The length goes straight into c.left, and the carriage return ends the number: "15\r\n"
    // gives 15.
    c.has_length =
        std::from_chars(line.data(), line.data() + line.size(), c.left).ec == std::errc{};
  }
}

bool ReferenceReader::start_body(Connection& c) {
  // Chunked wins when both headers came; the first chunk size then overwrites the length held in
  // left.
  if (c.chunked) {
    c.phase = Phase::ChunkSize;
    return true;
  }
  if (c.has_length) {
    c.phase = Phase::Sized;
    if (c.left > 0) return true;
    // An empty body brings no further byte that would make feed() look again, so the answer is
    // finished here.
    finish(c, true);
    return false;
  }
  drop(c);  // a body that ends only with the connection: not worth reading
  finish(c, false);
  return false;
}

// Event lines need not end where chunks do, so c.line carries the start of an unfinished one over
// to the next chunk.
void ReferenceReader::scan_events(Connection& c, std::string_view data, Clock::time_point now) {
  while (!data.empty()) {
    const auto nl = data.find('\n');
    if (nl == std::string_view::npos) {
      c.line.append(data);
      return;
    }
    // The usual whole line is looked at in place in the read buffer; only a line that was split
    // gets copied.
    if (c.line.empty()) {
      on_line(c, data.substr(0, nl), now);
    } else {
      c.line.append(data.substr(0, nl));
      on_line(c, c.line, now);
      c.line.clear();
    }
    data.remove_prefix(nl + 1);
  }
}

void ReferenceReader::on_line(Connection& c, std::string_view line, Clock::time_point now) {
  if (!is_text_event(line)) return;
  // With t0 at 0 and text read at 12, 15 and 15 ms, the TTFT is 12 and the gaps are 3 and 0.
  // has_text also guards last_text, which still holds an earlier request's time until the first
  // event.
  if (!c.has_text) {
    c.has_text = true;
    out_->ttft_ms.push_back(ms_between(c.t0, now));
  } else {
    out_->itl_ms.push_back(ms_between(c.last_text, now));
  }
  c.last_text = now;
}

// `ok` only says that the body ended properly; a completed request also needs a 2xx status and
// some text.
void ReferenceReader::finish(Connection& c, bool ok) {
  if (ok && c.ok_status && c.has_text)
    ++out_->completed;
  else
    ++out_->failed;
  --busy_;
  start_request(c);
}

// Closes the socket but leaves phase and busy_ alone, so a caller with a request in flight must
// call finish() as well. With fd at -1, start_request() opens a new socket.
void ReferenceReader::drop(Connection& c) {
  if (c.fd < 0) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  c.fd = -1;
  c.want_write = false;
}

}  // namespace bench
