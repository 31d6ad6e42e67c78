#pragma once
// Writes a chunked HTTP body of server-sent events, in blocks or one event
// per write, with the fault modes that change how the bytes reach the client:
// noise lines between events, and events cut into small writes at arbitrary
// bytes.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sim_options.hpp"

namespace engine_sim {

class StreamWriter {
 public:
  StreamWriter(boost::asio::ip::tcp::socket& socket, const SimOptions& opts, std::uint64_t seed);

  // Sends the events as one HTTP chunk, or each as its own chunk and write
  // under write_per_event; `last` adds the terminating chunk. Empty pieces
  // are skipped.
  boost::asio::awaitable<boost::system::error_code> write(std::span<const std::string_view> events,
                                                          bool last);

 private:
  boost::asio::awaitable<boost::system::error_code> write_chunk(
      std::span<const std::string_view> events, bool last);
  boost::asio::awaitable<boost::system::error_code> write_split(std::string_view bytes);
  std::string_view next_noise();
  std::uint64_t next_random();

  boost::asio::ip::tcp::socket& socket_;
  const SimOptions& opts_;
  std::uint64_t rng_;
  std::size_t noise_index_ = 0;
  std::string scratch_;
};

// Waits until the peer closes the connection (or sends garbage forever).
boost::asio::awaitable<void> wait_for_peer_close(boost::asio::ip::tcp::socket& socket);

}  // namespace engine_sim
