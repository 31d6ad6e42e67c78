/*
 * Carries a run from the command line to the exit status. main_entry parses the arguments, builds
 * the runtime and waits in it for run, which reads the job, loads the corpus, prepares the
 * workload and hands one HTTP client to the probe or the benchmark. Failures travel up as
 * BenchError values, and exceptions that escape the coroutine are turned into the same type, so
 * main_entry can report them alike. In run the order counts: the key is masked before the job is
 * read, and the descriptor limit is raised before the client is created.
 */
#include "main/run_driver.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus.hpp"
#include "corpus/load.hpp"
#include "http/api_key.hpp"
#include "http/client.hpp"
#include "http/tls_context.hpp"
#include "job/job.hpp"
#include "jsonval/json_text.hpp"
#include "main/descriptor_limit.hpp"
#include "main/job_file.hpp"
#include "main/probe_mode.hpp"
#include "phases/phase_driver.hpp"
#include "power/nvml_sampler.hpp"
#include "protocol/descriptor_write.hpp"
#include "protocol/diagnostic_line.hpp"
#include "protocol/emitter.hpp"
#include "protocol/figures_file.hpp"
#include "protocol/secret_mask.hpp"
#include "runtime/runtime.hpp"
#include "workload/prepared.hpp"

namespace run_driver {
namespace {

namespace asio = boost::asio;
using error::BenchError;

void write_stderr(std::string_view text) { (void)protocol::write_all(STDERR_FILENO, text); }
// The write's result is dropped, so information text that cannot be written still ends with exit
// status 0.
void write_stdout(std::string_view text) { (void)protocol::write_all(STDOUT_FILENO, text); }

// `side` must hold at least two loops: the first carries the page reader, the second is handed to
// the phases.
asio::awaitable<error::Result<void>> run_benchmark(const job::Job& job,
                                                   const corpus::Corpus& corpus,
                                                   http::HttpClient& client,
                                                   std::span<const runtime::Executor> side,
                                                   const protocol::Emitter& emitter,
                                                   const workload::Prepared& workload) {
  std::shared_ptr<const power::GpuSampler> sampler;
  // Both branches set a sampler, so a machine without NVML takes the same path through the phases
  // with a null one.
  if (auto nvml = power::NvmlSampler::try_new(job.gpu_ids)) {
    sampler = std::make_shared<power::NvmlSampler>(std::move(*nvml));
  } else {
    protocol::write_diagnostic(
        "[bench] NVML unavailable — power/throttle/VRAM columns will be null");
    sampler = std::make_shared<power::NullSampler>();
  }
  // The page reader's client has the page's loop as its only lane.
  auto page_reader = http::HttpClient::create(side[0]);
  if (!page_reader) co_return std::unexpected(std::move(page_reader.error()));
  // The phases are awaited inside this frame, which keeps page_reader and its client alive until
  // they end.
  co_return co_await phases::run(job, corpus, std::move(sampler), emitter, client,
                                 phases::SideLoops{**page_reader, side[1]}, workload);
}

}  // namespace

// The arguments are taken by value so that the coroutine's frame owns them while it is suspended.
asio::awaitable<error::Result<void>> run(Args args, std::vector<runtime::Executor> lanes,
                                         std::vector<runtime::Executor> side) {
  if (const auto& key = http::api_key()) {
    // The key itself is never shown, not even to say what is wrong with it.
    if (!http::fits_a_header(*key))
      co_return std::unexpected(BenchError::usage(
          "OPENAI_API_KEY holds spaces or control characters an HTTP header cannot carry"));
    protocol::mask_secret(*key);
  }
  // Opened before the job is read, so a path that cannot be written ends the run before any
  // request is sent.
  if (args.figures)
    if (auto opened = protocol::open_figures_file(*args.figures); !opened)
      co_return std::unexpected(
          BenchError::usage("--figures: cannot write '" + *args.figures + "': " + opened.error()));
  auto text = read_job_file(args.job);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto job = job::parse_json(*text);
  if (!job) co_return std::unexpected(std::move(job.error()));
  // The command line's directory overrides the job's own, and has to be set before the corpus is
  // loaded.
  if (args.corpus_dir) job->corpus_dir = args.corpus_dir;

  // The probe mode sends one request; only a benchmark's points hold many sockets.
  // Under a load, the descriptors bound the requests in flight instead.
  const std::size_t loops = lanes.size() + side.size();
  // The limit is raised in probe mode too, as the call comes before the flag in this test; only
  // the cap and the warning are skipped there.
  if (auto limit = descriptor_limit::raise_to_hard(); limit && !args.vision_compatibility_probe) {
    auto* trace = job->workload ? std::get_if<job::Trace>(&*job->workload) : nullptr;
    if (job->load || trace) {
      // A reference, so the cap lowers the job's own value, which the benchmark then reads. When a
      // job has both a load and a trace, the load's bound is the one taken.
      std::uint32_t& in_flight = job->load ? job->load->max_in_flight : trace->max_in_flight;
      if (auto cap = descriptor_limit::in_flight_cap(*limit, in_flight, loops)) {
        // Written before the assignment, while in_flight still holds the number the job asked for.
        protocol::write_diagnostic(descriptor_limit::in_flight_cap_line(*limit, in_flight, *cap));
        in_flight = *cap;
      }
    } else if (auto line = descriptor_limit::shortfall_line(*limit, job->max_parallel, loops)) {
      // Here max_parallel stays as the job gave it; the user is only told of the shortfall.
      protocol::write_diagnostic(*line);
    }
  }

  auto corpus = corpus::load(job->profile, job->objective, job->corpus_dir);
  if (!corpus) co_return std::unexpected(std::move(corpus.error()));
  auto workload = workload::prepare(job->workload);
  if (!workload) co_return std::unexpected(std::move(workload.error()));
  // Rewritten before either mode starts, as the probe's record copies this version.
  corpus->version = workload::versioned(corpus->version, *workload);

  // lanes is moved away here, which is why its size was taken for `loops` earlier.
  auto client = http::HttpClient::create(std::move(lanes));
  if (!client) co_return std::unexpected(std::move(client.error()));

  const auto emitter = protocol::Emitter::standard_output();
  // Two statements: g++ 12 destroys a co_await's result twice inside `?:`.
  error::Result<void> ended;
  if (args.vision_compatibility_probe)
    ended = co_await run_probe_mode(args, *job, *corpus, **client, emitter);
  else
    ended = co_await run_benchmark(*job, *corpus, **client, side, emitter, *workload);
  co_return ended;
}

int main_entry(int argc, char** argv) {
  // A closed pipe on stdout must not kill the process; writes report it instead.
  ::signal(SIGPIPE, SIG_IGN);
  http::init_crypto_provider();
  std::vector<std::string_view> arg_views;
  // The views point into argv, which lasts as long as the process; argv[0] is left out.
  for (int i = 1; i < argc; ++i) arg_views.emplace_back(argv[i]);

  auto fail = [](const BenchError& e) {
    // One diagnostic per line: control characters of a quoted text stay escaped.
    protocol::write_diagnostic("[bench] harness failure: " + jsonval::escape_controls(e.display()));
    return 1;
  };

  auto parsed = parse_args(arg_views);
  if (!parsed) return fail(parsed.error());
  // A parse may succeed with text to print instead of a run; the status is then 0, whichever
  // stream takes the text.
  if (auto* info = std::get_if<InfoOutput>(&*parsed)) {
    if (info->to_stderr)
      write_stderr(info->text);
    else
      write_stdout(info->text);
    return 0;
  }

  // Stays empty until the runtime has returned, so a run without an outcome can be told from one
  // that failed.
  std::optional<error::Result<void>> outcome;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one worker.
  try {
    // The runtime's default: one workers' thread per core, this one
    // included, and the side loops' threads, idle but for their reads.
    runtime::Runtime rt(std::max(1u, std::thread::hardware_concurrency()), side_loop_count);
    // `ended` has two layers: the outer one holds an exception that escaped the coroutine, the
    // inner one the run's own result.
    auto ended =
        rt.run(run(std::get<Args>(std::move(*parsed)), rt.executors(), rt.side_executors()));
    if (ended) {
      outcome = std::move(*ended);
    } else {
      try {
        // Rethrown to learn its type. bad_alloc has to be caught first, as it derives from
        // std::exception.
        std::rethrow_exception(ended.error());
      } catch (const std::bad_alloc&) {
        outcome = std::unexpected(BenchError::internal("out of memory"));
      } catch (const std::exception& e) {
        outcome = std::unexpected(BenchError::internal(e.what()));
      } catch (...) {
        outcome = std::unexpected(BenchError::internal("an exception of unknown type"));
      }
    }
  } catch (const std::exception& e) {
    return fail(BenchError::internal(std::string("cannot build the runtime: ") + e.what()));
  }
  if (!outcome) return fail(BenchError::internal("the run ended without an outcome"));
  if (!*outcome) return fail(outcome->error());
  return 0;
}

}  // namespace run_driver
