#pragma once
// Whether a job's baseUrl can be the origin of every request: checked before
// anything is sent, so a typo costs a line instead of a run.
#include <optional>
#include <string>
#include <string_view>

namespace job {

// What is wrong with `url`, or nothing when it is an http or https URL with
// a host, an optional port in 1-65535 and no user information, query or
// fragment. The message never repeats the URL, which may hold a password.
std::optional<std::string> base_url_problem(std::string_view url);

}  // namespace job
