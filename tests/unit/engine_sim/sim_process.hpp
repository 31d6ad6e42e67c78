/*
 * Runs the simulator as a child process, sends it requests over loopback and turns its
 * event-stream replies into values a test can compare. SimProcess comes first: its constructor
 * returns once the child has printed a port, and that port opens a Client. A Client writes a
 * request and reads the response into a Reply, whose body read_events splits into JSON payloads
 * for chunk_text. A failed start throws, while read errors and timeouts are reported inside the
 * Reply, so a test can examine a broken or stalled stream.
 */
#pragma once
// Test helpers for the engine simulator: start the built binary on a free
// port and talk HTTP/1.1 to it. The process is killed when the helper goes
// out of scope, and also if the test process dies (PR_SET_PDEATHSIG).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim_test {

inline std::string sim_binary() {
  const char* dir = std::getenv("MORVANE_TOOLS_DIR");
  return std::string(dir != nullptr ? dir : "tools") + "/morvane-engine-sim";
}

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    // execv does no PATH lookup, so the first element must be the path itself. Port 0 leaves the
    // choice to the child, which reports it on stdout.
    args.insert(args.begin(), {sim_binary(), "--port", "0"});
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    // Taken before the fork so that the child can tell whether its parent died before prctl took
    // effect; the death signal covers only later deaths.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
      // from the test process.
      _exit(127);
    }
    // With the parent's write end still open, read_port would see no end of file when the child
    // exits early and would wait out its deadline.
    close(out[1]);
    port_ = read_port(out[0]);
    close(out[0]);
    // A constructor that throws gets no destructor call, so the child has to be killed and reaped
    // here.
    if (port_ == 0) {
      stop();
      throw std::runtime_error("simulator did not report its port: " + sim_binary());
    }
  }
  ~SimProcess() { stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  unsigned short port() const { return port_; }

 private:
  static unsigned short read_port(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Slices of 100 ms let the deadline be checked while the child prints nothing. If the child
    // exits, poll wakes and read returns 0, which ends the loop early.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    // "port 8123" gives 8123: the five characters of the prefix are skipped and atoi stops at the
    // newline. 0 stands for failure.
    if (!line.starts_with("port ")) return 0;
    return static_cast<unsigned short>(std::atoi(line.c_str() + 5));
  }
  void stop() {
    // The guard makes a second call do nothing and keeps kill away from -1, which would signal
    // every process the user may signal. waitpid then removes the zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

namespace http = boost::beast::http;

struct Reply {
  // Stays 0 when the header did not arrive in full.
  unsigned status = 0;
  std::string content_type;
  std::string transfer_encoding;
  std::string body;                        // what arrived of the body, de-chunked
  std::vector<std::uint64_t> chunk_sizes;  // of a chunked body, the final 0 included
  bool complete = false;                   // the message ended properly
  bool timed_out = false;                  // the read deadline passed with the connection open
  boost::system::error_code ec;
};

// One keep-alive connection to the simulator.
class Client {
 public:
  explicit Client(unsigned short port) : stream_(ioc_) {
    stream_.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  void send(http::verb method, std::string_view target, std::string_view body = {}) {
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (method == http::verb::post) req.set(http::field::content_type, "application/json");
    req.body() = std::string(body);
    req.prepare_payload();
    http::write(stream_.socket(), req);
  }

  // Reads one response; stops at `timeout` and reports what came so far.
  Reply receive(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    Reply r;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    // The parser keeps a reference to this callback, so it must be a named object that lives
    // through the read.
    auto on_chunk = [&r](std::uint64_t size, auto, boost::system::error_code&) {
      r.chunk_sizes.push_back(size);
    };
    parser.on_chunk_header(on_chunk);
    // The deadline covers the whole response, not each piece. tcp_stream applies it to
    // asynchronous operations only, hence async_read run to its end below. When it passes, the
    // stream closes its socket, so this client cannot be used again.
    stream_.expires_after(timeout);
    bool done = false;
    http::async_read(stream_, buffer_, parser, [&](boost::system::error_code ec, std::size_t) {
      r.ec = ec;
      done = true;
    });
    // run() leaves the context stopped once its work is done; without the restart a second receive
    // would return at once with nothing read.
    ioc_.restart();
    ioc_.run();
    (void)done;
    r.complete = !r.ec;
    r.timed_out = r.ec == boost::beast::error::timeout;
    if (parser.is_header_done()) {
      const auto& m = parser.get();
      r.status = m.result_int();
      r.content_type = std::string(m[http::field::content_type]);
      r.transfer_encoding = std::string(m[http::field::transfer_encoding]);
      r.body = m.body();
    }
    return r;
  }

  Reply exchange(http::verb method, std::string_view target, std::string_view body = {}) {
    send(method, target, body);
    return receive();
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_;
  // Kept between calls because a read may already take in bytes of the next response.
  boost::beast::flat_buffer buffer_;
};

// Reads the event stream the way the harness does: line by line, trimmed,
// only "data:" lines count, undecodable payloads are skipped.
struct Events {
  std::vector<boost::json::value> chunks;  // JSON payloads in order
  std::size_t done_count = 0;
  bool done_last = false;  // [DONE] was the last event
};

inline Events read_events(std::string_view body) {
  Events ev;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
      s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
      s.remove_suffix(1);
    }
    return s;
  };
  while (!body.empty()) {
    const auto nl = body.find('\n');
    std::string_view line = trim(body.substr(0, nl));
    body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
    if (!line.starts_with("data:")) continue;
    const std::string_view payload = trim(line.substr(5));
    if (payload == "[DONE]") {
      ++ev.done_count;
      ev.done_last = true;
      continue;
    }
    boost::system::error_code ec;
    auto v = boost::json::parse(payload, ec);
    if (ec) continue;
    ev.chunks.push_back(std::move(v));
    // A payload after [DONE] clears the mark, so done_last holds only if no decodable payload
    // followed it.
    ev.done_last = false;
  }
  return ev;
}

// The text of a chunk's first choice: `text`, or `delta.content` without it.
inline std::optional<std::string> chunk_text(const boost::json::value& chunk) {
  const auto* o = chunk.if_object();
  const auto* choices = o != nullptr ? o->if_contains("choices") : nullptr;
  if (choices == nullptr || !choices->is_array() || choices->get_array().empty()) {
    return std::nullopt;
  }
  const auto* c = choices->get_array()[0].if_object();
  if (c == nullptr) return std::nullopt;
  const boost::json::value* t = c->if_contains("text");
  // The fallback depends on the key being absent: a `text` that is present but null or empty gives
  // nullopt, even beside a filled delta.
  if (t == nullptr) {
    const auto* d = c->if_contains("delta");
    t = d != nullptr && d->is_object() ? d->get_object().if_contains("content") : nullptr;
  }
  if (t == nullptr || !t->is_string() || t->get_string().empty()) return std::nullopt;
  return std::string(t->get_string());
}

}  // namespace sim_test
