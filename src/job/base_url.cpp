#include "job/base_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace job {

namespace urls = boost::urls;

std::optional<std::string> base_url_problem(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return "baseUrl is not an absolute URL";
  const urls::url_view& u = *parsed;
  if (u.scheme_id() != urls::scheme::http && u.scheme_id() != urls::scheme::https)
    return "baseUrl must use http or https";
  if (u.has_userinfo()) return "baseUrl must not hold user information";
  const bool literal =
      u.host_type() == urls::host_type::ipv4 || u.host_type() == urls::host_type::ipv6;
  if (!literal && (u.host_type() != urls::host_type::name || u.encoded_host().empty()))
    return "baseUrl has no host";
  // A percent-encoded NUL ends the name at the resolver ("localhost%00.evil"
  // reaches localhost), and other controls have no place in a host name.
  for (const char c : u.host()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "baseUrl host holds a control character";
  }
  if (u.has_port()) {
    const std::string_view port = u.port();
    unsigned long value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<unsigned long>(c - '0');  // the grammar allows digits only
      if (value > 65535) break;
    }
    if (port.empty() || value == 0 || value > 65535)
      return "baseUrl port must be between 1 and 65535";
  }
  if (u.has_query()) return "baseUrl must not have a query";
  if (u.has_fragment()) return "baseUrl must not have a fragment";
  return std::nullopt;
}

}  // namespace job
