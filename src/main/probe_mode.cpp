/*
 * Guards and runs one probe request, then turns its report into one JSON record. The three usage
 * checks come before the request, so a wrong command line or profile never reaches the engine. The
 * probe's answer has two layers, an error or an optional report, and both are unwrapped before the
 * record is built. The evidence text goes into the record unchanged once its form has been
 * checked.
 */
#include "main/probe_mode.hpp"

#include <optional>

#include "generator/probe.hpp"
#include "jsonval/or_null.hpp"
#include "main/version.hpp"
#include "suite/v2/suite.hpp"

namespace run_driver {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using error::BenchError;

// Plain ranges keep the locale out of it, and a negative char simply matches none of them.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!is_hex(c)) return false;
  return true;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

json::object vision_compatibility_record(const records::ProbeReport& report, const job::Job& job,
                                         const corpus::Corpus& corpus,
                                         std::string_view engine_evidence) {
  json::object record;
  record["bench_binary_version"] = binary_version;
  record["bench_version"] = corpus.version;
  record["engine_artifact"] = engine_evidence;
  record["engine_base_url"] = job.base_url;
  record["event"] = "vision_compatibility";
  record["model"] = job.model;
  record["probe"] = json::object{{"itl_ms", jsonval::or_null(report.mean_itl_ms)},
                                 {"output_tokens", report.output_tokens},
                                 {"timed_out", report.timed_out},
                                 {"ttft_ms", jsonval::or_null(report.ttft_ms)}};
  record["profile_unavailable"] = report.vision_unavailable;
  record["schema_version"] = 1;
  // The same value as bench_version, so a change to corpus.version moves both fields.
  record["suite_identity"] = corpus.version;
  // Derived from the same flag as profile_unavailable, so the two fields are always opposite.
  record["supported"] = !report.vision_unavailable;
  return record;
}

asio::awaitable<error::Result<void>> run_probe_mode(const Args& args, const job::Job& job,
                                                    const corpus::Corpus& corpus,
                                                    http::HttpClient& client,
                                                    const protocol::Emitter& emitter) {
  if (job.profile != suite::v2::LoadProfile::Vision)
    co_return std::unexpected(
        BenchError::usage("--vision-compatibility-probe requires profile=vision"));
  if (!args.engine_evidence)
    co_return std::unexpected(BenchError::usage(
        "--vision-compatibility-probe requires --engine-evidence with an immutable sha256 "
        "identity"));
  if (!exact_engine_evidence(*args.engine_evidence))
    co_return std::unexpected(
        BenchError::usage("--engine-evidence must be IMAGE@sha256:<64 hex> or sha256:<64 hex>"));

  auto outcome = co_await generator::run_probe(
      client, job.base_url, job.model, corpus,
      suite::v2::disqualification_caps(job.profile).ttft_ms, generator::probe_max_tokens);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  // The outer result says whether the probe failed; the inner optional is empty when it ran but
  // measured nothing. The double dereference below relies on both tests.
  if (!*outcome)
    co_return std::unexpected(BenchError::no_measurable_response(
        "vision compatibility probe produced no measurable response"));
  emitter.write_line(vision_compatibility_record(**outcome, job, corpus, *args.engine_evidence));
  co_return error::Result<void>{};
}

bool exact_engine_evidence(std::string_view text) {
  constexpr std::string_view marker = "@sha256:";
  // The last marker counts: in a@sha256:b@sha256:<64 hex> the name is a@sha256:b. Once a marker is
  // found the bare form is not tried.
  if (auto at = text.rfind(marker); at != std::string_view::npos) {
    // The trimmed copy serves only to refuse a name made of blanks; blanks around a real name
    // still pass.
    std::string_view before = text.substr(0, at);
    while (!before.empty() && is_space(before.front())) before.remove_prefix(1);
    while (!before.empty() && is_space(before.back())) before.remove_suffix(1);
    return !before.empty() && is_hex64(text.substr(at + marker.size()));
  }
  constexpr std::string_view bare = "sha256:";
  return text.starts_with(bare) && is_hex64(text.substr(bare.size()));
}

}  // namespace run_driver
