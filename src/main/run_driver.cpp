#include "main/run_driver.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus.hpp"
#include "generator/http_client.hpp"
#include "generator/probe.hpp"
#include "generator/tls_context.hpp"
#include "job/job.hpp"
#include "jsonval/json_text.hpp"
#include "main/job_file.hpp"
#include "main/version.hpp"
#include "phases/phase_driver.hpp"
#include "power/nvml_sampler.hpp"
#include "protocol/emitter.hpp"
#include "runtime/runtime.hpp"

namespace run_driver {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using error::BenchError;

constexpr std::uint32_t probe_max_tokens = 32;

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

void write_stderr(std::string_view text) { (void)protocol::write_all(STDERR_FILENO, text); }
void write_stdout(std::string_view text) { (void)protocol::write_all(STDOUT_FILENO, text); }

json::value real_or_null(std::optional<double> x) {
  if (x) return *x;
  return nullptr;
}

// One image-bearing request that tells whether the engine takes images.
asio::awaitable<error::Result<void>> run_probe_mode(const Args& args, const job::Job& job,
                                                    const corpus::Corpus& corpus,
                                                    generator::HttpClient& client) {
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
      suite::v2::disqualification_caps(job.profile).ttft_ms, probe_max_tokens);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (!*outcome)
    co_return std::unexpected(BenchError::no_measurable_response(
        "vision compatibility probe produced no measurable response"));
  const auto& report = **outcome;

  json::object record;
  record["bench_binary_version"] = binary_version;
  record["bench_version"] = corpus.version;
  record["engine_artifact"] = *args.engine_evidence;
  record["engine_base_url"] = job.base_url;
  record["event"] = "vision_compatibility";
  record["model"] = job.model;
  record["probe"] = json::object{{"itl_ms", real_or_null(report.mean_itl_ms)},
                                 {"output_tokens", report.output_tokens},
                                 {"timed_out", report.timed_out},
                                 {"ttft_ms", real_or_null(report.ttft_ms)}};
  record["profile_unavailable"] = report.vision_unavailable;
  record["schema_version"] = 1;
  record["suite_identity"] = corpus.version;
  record["supported"] = !report.vision_unavailable;
  write_stdout(jsonval::to_compact(record) + "\n");
  co_return error::Result<void>{};
}

asio::awaitable<error::Result<void>> run_benchmark(const job::Job& job,
                                                   const corpus::Corpus& corpus,
                                                   generator::HttpClient& client) {
  std::shared_ptr<const power::GpuSampler> sampler;
  if (auto nvml = power::NvmlSampler::try_new(job.gpu_ids)) {
    sampler = std::make_shared<power::NvmlSampler>(std::move(*nvml));
  } else {
    write_stderr("[bench] NVML unavailable — power/throttle/VRAM columns will be null\n");
    sampler = std::make_shared<power::NullSampler>();
  }
  const auto emitter = protocol::Emitter::standard_output();
  co_return co_await phases::run(job, corpus, std::move(sampler), emitter, client);
}

}  // namespace

bool exact_engine_evidence(std::string_view text) {
  constexpr std::string_view marker = "@sha256:";
  if (auto at = text.rfind(marker); at != std::string_view::npos) {
    std::string_view before = text.substr(0, at);
    while (!before.empty() && is_space(before.front())) before.remove_prefix(1);
    while (!before.empty() && is_space(before.back())) before.remove_suffix(1);
    return !before.empty() && is_hex64(text.substr(at + marker.size()));
  }
  constexpr std::string_view bare = "sha256:";
  return text.starts_with(bare) && is_hex64(text.substr(bare.size()));
}

asio::awaitable<error::Result<void>> run(Args args, std::vector<runtime::Executor> lanes) {
  auto text = read_job_file(args.job);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto job = job::parse_json(*text);
  if (!job) co_return std::unexpected(std::move(job.error()));
  if (args.corpus_dir) job->corpus_dir = args.corpus_dir;

  auto corpus = corpus::load(job->profile, job->objective, job->corpus_dir);
  if (!corpus) co_return std::unexpected(std::move(corpus.error()));

  auto client = generator::HttpClient::create(std::move(lanes));
  if (!client) co_return std::unexpected(std::move(client.error()));

  if (args.vision_compatibility_probe)
    co_return co_await run_probe_mode(args, *job, *corpus, **client);
  co_return co_await run_benchmark(*job, *corpus, **client);
}

int main_entry(int argc, char** argv) {
  // A closed pipe on stdout must not kill the process; writes report it instead.
  ::signal(SIGPIPE, SIG_IGN);
  generator::init_crypto_provider();
  std::vector<std::string_view> arg_views;
  for (int i = 1; i < argc; ++i) arg_views.emplace_back(argv[i]);

  auto fail = [](const BenchError& e) {
    // One diagnostic per line: control characters of a quoted text stay escaped.
    write_stderr("[bench] harness failure: " + jsonval::escape_controls(e.display()) + "\n");
    return 1;
  };

  auto parsed = parse_args(arg_views);
  if (!parsed) return fail(parsed.error());
  if (auto* info = std::get_if<InfoOutput>(&*parsed)) {
    if (info->to_stderr)
      write_stderr(info->text);
    else
      write_stdout(info->text);
    return 0;
  }

  std::optional<error::Result<void>> outcome;
  try {
    // The runtime's default: one thread per core, this one included.
    runtime::Runtime rt(std::max(1u, std::thread::hardware_concurrency()));
    auto ended = rt.run(run(std::get<Args>(std::move(*parsed)), rt.executors()));
    if (ended) {
      outcome = std::move(*ended);
    } else {
      try {
        std::rethrow_exception(ended.error());
      } catch (const std::bad_alloc&) {
        outcome =
            std::unexpected(BenchError::no_measurable_response("internal error: out of memory"));
      } catch (const std::exception& e) {
        outcome = std::unexpected(
            BenchError::no_measurable_response(std::string("internal error: ") + e.what()));
      } catch (...) {
        outcome = std::unexpected(BenchError::no_measurable_response("internal error"));
      }
    }
  } catch (const std::exception& e) {
    write_stderr(std::string("Failed building the Runtime: ") + e.what() + "\n");
    return 1;
  }
  if (!outcome) return fail(BenchError::no_measurable_response("run ended without an outcome"));
  if (!*outcome) return fail(outcome->error());
  return 0;
}

}  // namespace run_driver
