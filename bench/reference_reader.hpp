#pragma once
// The physical-limit reference for the harness's client: one thread, plain
// sockets and epoll, no JSON. It frames HTTP/1.1 answers only as far as
// chunked bodies need and finds text events by byte search, so what it costs
// per event is close to what reading the stream must cost at all.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A whole POST with a JSON body, head and body, ready to send; the same
// header fields the harness sends.
std::string post_request_text(std::string_view host_header, std::string_view path,
                              std::string_view body);

// True for an SSE line "data: {...}" whose choice carries non-empty text
// ("text", else "delta.content"), found by byte search in compact JSON as
// engines write it, without parsing it.
bool is_text_event(std::string_view line);

struct ReferenceRun {
  std::vector<double> ttft_ms;  // one per request that saw text
  std::vector<double> itl_ms;   // the gaps between text events of every request
  std::uint32_t completed = 0;  // 2xx answers whose body ended properly after text
  std::uint32_t failed = 0;     // everything else
  double duration_s = 0;
};

class ReferenceReader {
 public:
  ReferenceReader(const sockaddr_in& server, std::uint32_t connections);
  ~ReferenceReader();
  ReferenceReader(const ReferenceReader&) = delete;
  ReferenceReader& operator=(const ReferenceReader&) = delete;

  // Sends `requests` in a closed loop: each connection sends the next one
  // as soon as its previous answer has ended. A request's TTFT runs from
  // just before its send (before the connect when its connection is new) to
  // the read that brought its first text event. Connections stay open for
  // the next run. `tokens_hint` only sizes the gap list.
  ReferenceRun run(std::span<const std::string> requests, std::size_t tokens_hint);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase {
    Idle,
    Connecting,
    Sending,
    Head,
    ChunkSize,
    ChunkData,
    ChunkEnd,
    Trailer,
    Sized
  };

  struct Connection {
    int fd = -1;
    Phase phase = Phase::Idle;
    bool want_write = false;  // registered for EPOLLOUT
    const std::string* request = nullptr;
    std::size_t sent = 0;
    std::string carry;       // an incomplete head, chunk-size or trailer line
    std::string line;        // an incomplete event line
    std::uint64_t left = 0;  // bytes left in the chunk, its CRLF or the sized body
    bool status_seen = false;
    bool ok_status = false;
    bool chunked = false;
    bool has_length = false;
    bool has_text = false;
    Clock::time_point t0;
    Clock::time_point last_text;
  };

  void start_request(Connection& c);
  bool open(Connection& c);
  // Opens the first `count` connections and waits until they are connected.
  void open_before_start(std::size_t count);
  void send_some(Connection& c);
  void on_readable(Connection& c);
  void feed(Connection& c, std::string_view in, Clock::time_point now);
  void head_line(Connection& c, std::string_view line);
  // Starts reading the body the head announced; false when the answer already ended.
  bool start_body(Connection& c);
  void scan_events(Connection& c, std::string_view data, Clock::time_point now);
  void on_line(Connection& c, std::string_view line, Clock::time_point now);
  void finish(Connection& c, bool ok);
  void drop(Connection& c);
  void watch(Connection& c, bool write);

  sockaddr_in server_;
  int epoll_fd_ = -1;
  std::vector<Connection> connections_;
  std::vector<char> read_buffer_;

  // State of the running run.
  std::span<const std::string> requests_;
  std::size_t next_ = 0;
  std::uint32_t busy_ = 0;
  ReferenceRun* out_ = nullptr;
};

}  // namespace bench
