/*
 * Checks base_url_problem against a table of URLs: no value means the URL is accepted, otherwise
 * the exact message is compared.
 */
#include "job/base_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace job {
namespace {

TEST(BaseUrlProblem, AcceptsOnlyAnHttpOriginWithAnOptionalPath) {
  struct Case {
    std::string url;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {"http://10.0.0.5:8000", std::nullopt},
      {"https://engine.example", std::nullopt},
      {"HTTP://Engine.Example:1/v1", std::nullopt},
      {"http://[::1]:65535", std::nullopt},
      {"http://127.0.0.1:8000/proxy/a", std::nullopt},
      {"file:///etc/passwd", "baseUrl must use http or https"},
      {"ftp://h", "baseUrl must use http or https"},
      {"http://h st:8000", "baseUrl is not an absolute URL"},
      {"localhost:8000", "baseUrl must use http or https"},
      {"10.0.0.5:8000", "baseUrl is not an absolute URL"},
      {"", "baseUrl is not an absolute URL"},
      {"http:/h", "baseUrl has no host"},
      {"http://", "baseUrl has no host"},
      {"http://:8000", "baseUrl has no host"},
      {"http://h:0", "baseUrl port must be between 1 and 65535"},
      {"http://h:65536", "baseUrl port must be between 1 and 65535"},
      {"http://h:99999", "baseUrl port must be between 1 and 65535"},
      {"http://h:000000000000000000008000", std::nullopt},
      {"http://h:", "baseUrl port must be between 1 and 65535"},
      {"http://h:8000?x=1", "baseUrl must not have a query"},
      {"http://h:8000/?", "baseUrl must not have a query"},
      {"http://h:8000#frag", "baseUrl must not have a fragment"},
      {"http://user:secret@h:8000", "baseUrl must not hold user information"},
      {"http://@h", "baseUrl must not hold user information"},
      {"http://localhost%00.evil.example:8000", "baseUrl host holds a control character"},
      {"http://h%0d%0aX-Injected:1/", "baseUrl host holds a control character"},
      {"http://h%7F", "baseUrl host holds a control character"},
      {"http://h%2Dx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base_url_problem(c.url), c.problem) << c.url;
}

}  // namespace
}  // namespace job
