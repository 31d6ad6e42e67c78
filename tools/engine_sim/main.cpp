// morvane-engine-sim: an OpenAI-compatible inference engine simulator. Binds
// a port, prints "port N" as its first line on stdout, and serves until
// SIGINT or SIGTERM.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "session.hpp"
#include "sim_options.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::io_context& ioc,
                                  engine_sim::Engine& engine) {
  // Made once and reused: each expires_after call sets a fresh 10 ms wait for the next failed
  // accept.
  asio::steady_timer backoff(ioc);
  for (;;) {
    // Each connection gets its own strand, so its coroutine never runs on two threads at once;
    // Scheduler::acquire depends on that for its wake-up.
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(ioc), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: let connections drain, then retry.
      backoff.expires_after(std::chrono::milliseconds(10));
      co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Taken before the spawn, because the call below moves the socket away and the order in which
    // its arguments are evaluated is not fixed.
    auto ex = socket.get_executor();
    asio::co_spawn(ex, engine_sim::serve_connection(std::move(socket), engine), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a peer that has gone then comes back as an error code instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = engine_sim::parse_options(args);
  if (std::holds_alternative<engine_sim::ShowHelp>(parsed)) {
    std::fputs(engine_sim::help_text().c_str(), stdout);
    return 0;
  }
  if (auto* failure = std::get_if<engine_sim::ParseFailure>(&parsed)) {
    std::fprintf(stderr, "morvane-engine-sim: %s (see --help)\n", failure->message.c_str());
    return 2;
  }

  // The engine outlives the io_context: frames destroyed at shutdown still
  // touch its scheduler.
  engine_sim::Engine engine(std::get<engine_sim::SimOptions>(std::move(parsed)));
  const unsigned threads = engine.opts.threads;
  asio::io_context ioc(static_cast<int>(threads));

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(engine.opts.host, ec);
  if (ec) {
    std::fprintf(stderr, "morvane-engine-sim: invalid host '%s'\n", engine.opts.host.c_str());
    return 2;
  }
  tcp::acceptor acceptor(ioc);
  const tcp::endpoint endpoint(address, engine.opts.port);
  acceptor.open(endpoint.protocol(), ec);
  // Has to come before bind to have an effect: it lets a restarted simulator take a port whose old
  // connections are still in TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "morvane-engine-sim: cannot listen on %s:%u: %s\n",
                 engine.opts.host.c_str(), static_cast<unsigned>(engine.opts.port),
                 ec.message().c_str());
    return 1;
  }
  // With port 0 the system picks a free one, so the number is read back from the bound socket. The
  // flush matters when stdout is a pipe, where the line would otherwise stay in the buffer while
  // the server runs.
  std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { ioc.stop(); });
  asio::co_spawn(ioc, accept_loop(acceptor, ioc, engine), asio::detached);

  std::vector<std::thread> pool;
  // The main thread runs the context too, so 4 threads means 3 started here; with 1 the pool stays
  // empty.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  return 0;
}
