/*
 * Turns one snapshot of load figures into a Prometheus text page. The figures are first lowered by
 * the stored bases, which is how a restarted engine is imitated, then written as the metric lines
 * of the chosen dialect, and last padded, spoiled or replaced according to the configured fault.
 * The bases and the read counter are the only state kept between pages; they are atomics because
 * pages may be rendered on several threads.
 */
#include "metrics_page.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

namespace engine_sim {
namespace {

enum class Type { gauge, counter };

struct Line {
  std::string_view name;
  Type type;
  double value;
};

// Backslash, quote and newline are the three characters the Prometheus text format wants escaped
// in a label value; a raw newline would end the sample line early.
void append_label_value(std::string& out, std::string_view v) {
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
}

// Counters use a fixed format so that large ones keep every digit: 1234567 gives "1234567.0",
// where %.6g would round it to "1.23457e+06". A gauge of 3 prints as "3" and gets ".0" added,
// while 0.25 and 1e+06 already hold a '.' or an 'e' and stay as they are.
void append_value(std::string& out, double v, Type type) {
  char buf[48];
  std::snprintf(buf, sizeof buf, type == Type::counter ? "%.1f" : "%.6g", v);
  out += buf;
  if (std::string_view(buf).find_first_of(".en") == std::string_view::npos) out += ".0";
}

// `labels` is the finished label set with its braces, escaped by the caller, or empty for a
// dialect without labels.
void append_lines(std::string& out, std::string_view labels, std::span<const Line> lines) {
  for (const Line& l : lines) {
    out.append("# TYPE ").append(l.name).append(l.type == Type::counter ? " counter\n"
                                                                        : " gauge\n");
    out.append(l.name).append(labels).append(" ");
    append_value(out, l.value, l.type);
    out += '\n';
  }
}

void append_cache_config(std::string& out, const SimOptions& o) {
  out +=
      "# HELP vllm:cache_config_info Information of the LLMEngine CacheConfig\n"
      "# TYPE vllm:cache_config_info gauge\n"
      "vllm:cache_config_info{block_size=\"";
  append_label_value(out, o.block_size);
  out +=
      "\",cache_dtype=\"auto\",enable_prefix_caching=\"True\","
      "gpu_memory_utilization=\"0.9\",num_cpu_blocks=\"4096\",num_gpu_blocks=\"";
  append_label_value(out, o.num_gpu_blocks);
  out +=
      "\",num_gpu_blocks_override=\"None\",sliding_window=\"None\","
      "swap_space_bytes=\"4294967296\"} 1.0\n";
}

// Values an engine should never publish, among the right ones.
constexpr std::string_view garbage_lines =
    "vllm:num_requests_running{model_name=\"other-model\"} 7.0\n"
    "vllm:num_requests_waiting{model_name=\"sim-model\",engine=\"9\"} NaN\n"
    "vllm:kv_cache_usage_perc{model_name=\"sim-model\",engine=\"9\"} -0.5\n"
    "vllm:num_requests_running{model_name=\"sim-model\",engine=\"9\"} many\n"
    "vllm:generation_tokens_total{model_name=\"sim-model\",engine=\"9\"} +Inf\n";

// `count` series of `family` for `model`, each 0, told apart by a label.
void append_padding(std::string& out, std::string_view family, std::string_view model,
                    std::uint64_t count) {
  // The part shared by all the series is built and escaped once; only the index changes in the
  // loop.
  std::string head(family);
  head += "{model_name=\"";
  append_label_value(head, model);
  head += "\",pad=\"";
  for (std::uint64_t i = 0; i < count; ++i)
    out.append(head).append(std::to_string(i)).append("\"} 0\n");
}

}  // namespace

std::string MetricsPage::render(const SimOptions& o, LoadFigures f) {
  // The count starts at 1, so the "reset" fault strikes on reads 2, 4, 6 and so on.
  const std::uint64_t read = ++reads_;
  if (o.metrics_fault == "reset" && read % 2 == 0) {
    generated_base_ = f.generated_tokens;
    prompt_base_ = f.prompt_tokens;
    if (f.prefix) {
      queried_base_ = f.prefix->queried_tokens;
      hits_base_ = f.prefix->hit_tokens;
    }
  }
  // The bases outlast the read that set them. With 100 tokens generated at read 2 the page shows
  // 0, at read 3 with 150 it shows 50, and read 4 starts from 0 again. The min stops the unsigned
  // subtraction from wrapping when a base is above the figure, as when another read has just
  // stored a later one.
  f.generated_tokens -= std::min(f.generated_tokens, generated_base_.load());
  f.prompt_tokens -= std::min(f.prompt_tokens, prompt_base_.load());
  if (f.prefix) {
    f.prefix->queried_tokens -= std::min(f.prefix->queried_tokens, queried_base_.load());
    f.prefix->hit_tokens -= std::min(f.prefix->hit_tokens, hits_base_.load());
  }
  // Without the cache every lookup misses, as the page has always said.
  const PrefixCounts prefix = f.prefix.value_or(PrefixCounts{f.prompt_tokens, 0});
  const auto queried = static_cast<double>(prefix.queried_tokens);
  const auto hits = static_cast<double>(prefix.hit_tokens);

  std::string model_label = "{model_name=\"";
  append_label_value(model_label, o.model);
  model_label += "\"}";
  const auto running = static_cast<double>(f.sched.running);
  const auto waiting = static_cast<double>(f.sched.waiting);
  const auto generated = static_cast<double>(f.generated_tokens);

  std::string out;
  // Views a string literal, so it stays valid after the `lines` array it is taken from has gone
  // out of scope. Each branch must keep its running gauge first, since lines[0] is what it reads.
  std::string_view running_family;
  if (o.metrics_dialect == "vllm") {
    if (!o.no_cache_config) append_cache_config(out, o);
    const std::array<Line, 9> lines{{
        {"vllm:num_requests_running", Type::gauge, running},
        {"vllm:num_requests_waiting", Type::gauge, waiting},
        {"vllm:kv_cache_usage_perc", Type::gauge, f.kv_usage},
        {"vllm:num_preemptions_total", Type::counter, static_cast<double>(f.preemptions)},
        {"vllm:prompt_tokens_total", Type::counter, static_cast<double>(f.prompt_tokens)},
        {"vllm:generation_tokens_total", Type::counter, generated},
        {"vllm:request_success_total", Type::counter, static_cast<double>(f.finished)},
        {"vllm:prefix_cache_queries_total", Type::counter, queried},
        {"vllm:prefix_cache_hits_total", Type::counter, hits},
    }};
    append_lines(out, model_label, lines);
    running_family = lines[0].name;
  } else if (o.metrics_dialect == "sglang") {
    const std::array<Line, 4> lines{{
        {"sglang:num_running_reqs", Type::gauge, running},
        {"sglang:num_queue_reqs", Type::gauge, waiting},
        {"sglang:token_usage", Type::gauge, f.kv_usage},
        {"sglang:cache_hit_rate", Type::gauge, queried > 0 ? hits / queried : 0.0},
    }};
    append_lines(out, model_label, lines);
    running_family = lines[0].name;
  } else if (o.metrics_dialect == "tgi") {
    const std::array<Line, 2> lines{{
        {"tgi_batch_current_size", Type::gauge, running},
        {"tgi_queue_size", Type::gauge, waiting},
    }};
    append_lines(out, "", lines);
    running_family = lines[0].name;
  } else {
    // Taken for "llamacpp" and also for any name the branches above do not match.
    const std::array<Line, 4> lines{{
        {"llamacpp:requests_processing", Type::gauge, running},
        {"llamacpp:requests_deferred", Type::gauge, waiting},
        {"llamacpp:kv_cache_usage_ratio", Type::gauge, f.kv_usage},
        {"llamacpp:tokens_predicted_total", Type::counter, generated},
    }};
    append_lines(out, "", lines);
    running_family = lines[0].name;
  }
  // The padding joins the running gauge's own family with zeros, so a reader that sums the family
  // still gets the right number.
  append_padding(out, running_family, o.model, o.metrics_pad);
  if (o.metrics_fault == "garbage") out += garbage_lines;
  // Past the harness's bound for the page, the real lines last.
  if (o.metrics_fault == "huge") {
    std::string filler;
    const std::string line = "sim_filler_bytes{pad=\"" + std::string(200, 'x') + "\"} 1\n";
    while (filler.size() < 9u * 1024 * 1024) filler += line;
    out = filler + out;
  }
  // Replaces everything built above, so it has to stay the last step.
  if (o.metrics_fault == "html") {
    out = "<!doctype html><html><body><h1>Metrics</h1><p>see the dashboard</p></body></html>\n";
  }
  return out;
}

bool known_dialect(std::string_view d) {
  return d == "vllm" || d == "sglang" || d == "tgi" || d == "llamacpp";
}

// Accepts "endless" and "slow" as well, which render() ignores: the request routing acts on those
// two before or instead of rendering.
bool known_metrics_fault(std::string_view f) {
  for (std::string_view k : {"html", "huge", "endless", "slow", "garbage", "reset"})
    if (f == k) return true;
  return false;
}

}  // namespace engine_sim
