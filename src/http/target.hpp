#pragma once
// Where one request goes: the origin that keys the connection pool and the
// request line's target.
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Origin {
  bool tls = false;
  std::string host;           // name or address literal, IPv6 without brackets
  std::string port;           // decimal, the scheme's default when the URL has none
  bool numeric_host = false;  // an address literal: no SNI, no name lookup
  std::string key;            // "scheme://host:port", the pool key
};

struct HttpTarget {
  Origin origin;
  std::string host_header;  // host[:port] as written in the URL
  std::string path;         // path and query; "/" when the URL has no path
};

// Absent for anything but an absolute http or https URL with a host.
std::optional<HttpTarget> parse_target(std::string_view url);

}  // namespace http
