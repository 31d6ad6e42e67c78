#include "harness_point.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

#include "generator/http_client.hpp"

namespace bench {

generator::PointRun run_harness_point(const corpus::Corpus& corpus, const std::string& base_url,
                                      std::uint32_t concurrency, std::uint32_t prompts, bool warm) {
  boost::asio::io_context ioc;
  auto client = generator::HttpClient::create(ioc.get_executor()).value();
  generator::PointRun run;
  for (std::uint32_t count : {warm ? concurrency : 0u, prompts}) {
    if (count == 0) continue;
    auto result = boost::asio::co_spawn(
        ioc, generator::run_point(*client, corpus, base_url, "sim-model", concurrency, count),
        boost::asio::use_future);
    ioc.restart();
    // One thread per core, as the program's runtime has.
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      pool.emplace_back([&] { ioc.run(); });
    for (auto& t : pool) t.join();
    run = result.get();
  }
  return run;
}

}  // namespace bench
