/*
 * Starts the simulator as a child process, learns its port from the first line it prints, and then
 * queries it over plain sockets. Reading a counter goes from stat through stats and get to
 * exchange, where post joins in. Every exchange opens its own connection and reads to the end of
 * the stream, so both request forms must ask for the connection to be closed. A failed connection
 * or write yields an empty body, which stats turns into an exception.
 */
#include "support/engine_simulator.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/exact_json.hpp"

namespace test_support {
namespace {

std::vector<std::string> simulator_argv(const std::vector<std::string>& switches) {
  std::vector<std::string> argv{tool_path("morvane-engine-sim"), "--port", "0"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  return argv;
}

}  // namespace

EngineSimulator::EngineSimulator(const std::vector<std::string>& switches)
    : process_(simulator_argv(switches)) {
  // The line "port 43211" gives 43211 from its sixth character on. If this throws, process_ is
  // already built and its destructor still runs.
  const std::string first = process_.read_line(std::chrono::seconds(20));
  if (!first.starts_with("port ")) throw std::runtime_error("simulator gave no port: " + first);
  port_ = std::stoi(first.substr(5));
  base_url_ = "http://127.0.0.1:" + std::to_string(port_);
}

boost::json::object EngineSimulator::stats() const {
  const std::string body = get("/sim/stats");
  auto v = parse_exact(body);
  if (!v || !v->is_object()) throw std::runtime_error("bad /sim/stats answer: " + body);
  return v->as_object();
}

std::uint64_t EngineSimulator::stat(const char* name) const {
  // Each call fetches a new snapshot, so two counters read in turn may belong to different
  // moments.
  return static_cast<std::uint64_t>(number(stats().at(name)));
}

std::string EngineSimulator::get(const std::string& path) const {
  return exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string EngineSimulator::post(const std::string& path, const std::string& json_body) const {
  return exchange("POST " + path +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(json_body.size()) + "\r\n\r\n" + json_body);
}

std::string EngineSimulator::exchange(const std::string& req) const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // A silent server ends the read loop after 5 s; what had arrived by then is kept.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // The status line goes with the headers, so an error answer's body is returned like that of a
  // success.
  const auto split = reply.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : reply.substr(split + 4);
}

}  // namespace test_support
