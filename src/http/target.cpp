/*
 * Splits a URL with Boost.URL into the origin to connect to and the text of the request, giving
 * nothing as soon as a part is unusable.
 */
#include "http/target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace http {

namespace urls = boost::urls;

std::optional<HttpTarget> parse_target(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const urls::url_view& u = *parsed;

  HttpTarget t;
  if (u.scheme_id() == urls::scheme::https)
    t.origin.tls = true;
  else if (u.scheme_id() != urls::scheme::http)
    return std::nullopt;

  switch (u.host_type()) {
    case urls::host_type::ipv4:
      t.origin.host = u.host_ipv4_address().to_string();
      t.origin.numeric_host = true;
      break;
    case urls::host_type::ipv6:
      t.origin.host = u.host_ipv6_address().to_string();
      t.origin.numeric_host = true;
      break;
    case urls::host_type::name:
      t.origin.host = u.host_address();
      break;
    default:
      return std::nullopt;
  }
  if (t.origin.host.empty()) return std::nullopt;

  if (u.has_port()) {
    if (u.port().empty() || u.port_number() == 0) return std::nullopt;
    t.origin.port = std::to_string(u.port_number());
  } else {
    t.origin.port = t.origin.tls ? "443" : "80";
  }
  t.origin.key = std::string(t.origin.tls ? "https://" : "http://") +
                 std::string(u.encoded_host()) + ":" + t.origin.port;
  t.host_header = std::string(u.encoded_host_and_port());
  t.path = std::string(u.encoded_target());
  if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
  return t;
}

}  // namespace http
