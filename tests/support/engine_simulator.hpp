#pragma once
// The engine simulator on a free port of 127.0.0.1, killed when the object goes.
#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "support/subprocess.hpp"

namespace test_support {

class EngineSimulator {
 public:
  // Starts it with `switches` added to its command line and waits for its port.
  explicit EngineSimulator(const std::vector<std::string>& switches);

  const std::string& base_url() const { return base_url_; }

  // Its counters (GET /sim/stats), and one of them.
  boost::json::object stats() const;
  std::uint64_t stat(const char* name) const;

  void kill() { process_.kill(); }

  // One POST of a JSON body, as another client of the engine; returns the body.
  std::string post(const std::string& path, const std::string& json_body) const;

 private:
  // One plain GET with the connection closed by the server; returns the body.
  std::string get(const std::string& path) const;
  // Sends `request` on a new connection and reads the answer to its end.
  std::string exchange(const std::string& request) const;

  BackgroundProcess process_;
  int port_ = 0;
  std::string base_url_;
};

}  // namespace test_support
