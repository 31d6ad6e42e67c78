/*
 * Turns the command line into a SimOptions value and prints the matching help, both driven by one
 * static table. Each table entry pairs a switch name with a small function that parses the text
 * and stores it in one or more option fields, so parsing and help cannot disagree about which
 * table switches exist. parse_options looks up every argument in the table, lets the entry write
 * into a local SimOptions, then checks the status codes once all arguments are read. The first
 * problem met ends parsing with a message, and the half-filled options are dropped.
 */
#include "sim_options.hpp"

#include "metrics_page.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

namespace engine_sim {
namespace {

// One row of the option table. The views point at string literals, which live as long as the
// program, so rows can hold them without copying.
struct Switch {
  std::string_view name;
  // Also steers parsing: a non-empty placeholder makes parse_options demand a value, an empty one
  // makes it reject "--name=value".
  std::string_view arg;  // placeholder shown in the help; empty for flags
  std::string_view help;
  // Stores the value; returns false when it does not parse.
  std::function<bool(SimOptions&, std::string_view)> apply;
};

// Succeeds only when the whole text is one number that fits T. from_chars skips no spaces and
// takes no plus sign, so "8 ", "+8" and "" fail, as does "-1" for an unsigned T. The destination
// is written only on success.
template <class T>
bool parse_int(std::string_view s, T& out) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer check catches trailing text: "12ms" parses as 12 without an error but stops at the
  // "m".
  if (ec != std::errc{} || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

// Same whole-text rule as parse_int, for millisecond values that may have a fraction, such as
// "0.5".
bool parse_ms(std::string_view s, double& out) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars accepts "inf" and "nan" for a double, so finiteness needs its own test; the sign
  // test keeps delays from being negative.
  if (ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(v) || v < 0) return false;
  out = v;
  return true;
}

// Builds an apply function for an integer member. T follows from the member's type and sets the
// range: port is a uint16_t, so 65535 is stored and 65536 is refused as out of range.
template <class T>
auto int_field(T SimOptions::*field) {
  return [field](SimOptions& o, std::string_view s) { return parse_int(s, o.*field); };
}
auto ms_field(double SimOptions::*field) {
  return [field](SimOptions& o, std::string_view s) { return parse_ms(s, o.*field); };
}
// Parses into a local first, so the optional stays empty unless the text is valid. An explicit 0
// is stored as a value and remains distinct from an option that was not given.
auto opt_ms_field(std::optional<double> SimOptions::*field) {
  return [field](SimOptions& o, std::string_view s) {
    double v = 0;
    if (!parse_ms(s, v)) return false;
    o.*field = v;
    return true;
  };
}
auto opt_count_field(std::optional<std::uint64_t> SimOptions::*field) {
  return [field](SimOptions& o, std::string_view s) {
    std::uint64_t v = 0;
    if (!parse_int(s, v)) return false;
    o.*field = v;
    return true;
  };
}
// Accepts every text, the empty one included, and copies it because the view refers to the
// caller's argument string.
auto text_field(std::string SimOptions::*field) {
  return [field](SimOptions& o, std::string_view s) {
    o.*field = std::string(s);
    return true;
  };
}
// Ignores its text argument; parse_options passes an empty view for switches without a
// placeholder.
auto flag(bool SimOptions::*field) {
  return [field](SimOptions& o, std::string_view) {
    o.*field = true;
    return true;
  };
}

// Built once, on the first call, and constant afterwards, so parse_options may keep a pointer to a
// row. Row order is the order of the help text.
const std::vector<Switch>& switches() {
  static const std::vector<Switch> table = {
      {"--host", "ADDR", "address to bind (default 127.0.0.1)", text_field(&SimOptions::host)},
      {"--port", "N",
       "port to bind; 0 picks a free one (default 8000). The chosen port is "
       "printed first on stdout as \"port N\"",
       int_field(&SimOptions::port)},
      {"--model", "NAME", "served model name (default sim-model)", text_field(&SimOptions::model)},
      {"--threads", "N", "threads running the event loop (default 1)",
       [](SimOptions& o, std::string_view s) { return parse_int(s, o.threads) && o.threads > 0; }},
      {"--ttft-ms", "MS", "base time to first token (default 10)", ms_field(&SimOptions::ttft_ms)},
      {"--itl-ms", "MS", "base gap between tokens; 0 writes tokens back to back (default 1)",
       ms_field(&SimOptions::itl_ms)},
      {"--ttft-per-seq-ms", "MS", "TTFT added per other running sequence (default 0)",
       ms_field(&SimOptions::ttft_per_seq_ms)},
      {"--itl-per-seq-ms", "MS", "token gap added per other running sequence (default 0)",
       ms_field(&SimOptions::itl_per_seq_ms)},
      {"--prefill-ms-per-ktok", "MS", "TTFT added per 1000 prompt tokens (default 0)",
       ms_field(&SimOptions::prefill_ms_per_ktok)},
      {"--capacity", "N", "most sequences running at once; later ones queue FIFO (default 256)",
       [](SimOptions& o, std::string_view s) {
         // parse_int may already have stored a 0 when the second test rejects it. That is
         // harmless, since a false result makes parse_options discard the whole object.
         return parse_int(s, o.capacity) && o.capacity > 0;
       }},
      {"--probe-ttft-ms", "MS", "base TTFT of requests with max_tokens == 32",
       opt_ms_field(&SimOptions::probe_ttft_ms)},
      {"--probe-itl-ms", "MS", "base token gap of requests with max_tokens == 32",
       opt_ms_field(&SimOptions::probe_itl_ms)},
      {"--prefix-cache", "on|off",
       "keep prompt blocks of 16 tokens in the KV pool, evicted least recently used: a "
       "prompt's cached leading blocks skip prefill and are reported as "
       "usage.prompt_tokens_details.cached_tokens and on /metrics (default off)",
       [](SimOptions& o, std::string_view s) {
         o.prefix_cache = s == "on";
         return s == "on" || s == "off";
       }},
      {"--fast", "", "as fast as possible: TTFT, token gaps and slowdowns all 0",
       [](SimOptions& o, std::string_view) {
         // Takes effect at its place in the argument list: "--fast --itl-ms 5" ends with a 5 ms
         // gap, while "--itl-ms 5 --fast" ends with 0.
         o.ttft_ms = o.itl_ms = o.ttft_per_seq_ms = o.itl_per_seq_ms = o.prefill_ms_per_ktok = 0;
         return true;
       }},
      {"--max-model-len", "N", "max_model_len reported by /v1/models (default 32768)",
       int_field(&SimOptions::max_model_len)},
      {"--num-gpu-blocks", "TEXT", "num_gpu_blocks label of the cache metric (default 27910)",
       text_field(&SimOptions::num_gpu_blocks)},
      {"--block-size", "TEXT", "block_size label of the cache metric (default 16)",
       text_field(&SimOptions::block_size)},
      {"--no-cache-config", "", "leave the vllm:cache_config_info line out of /metrics",
       flag(&SimOptions::no_cache_config)},
      {"--metrics-status", "CODE", "answer /metrics with this status and an HTML page if not 200",
       int_field(&SimOptions::metrics_status)},
      {"--metrics-dialect", "NAME",
       "name the /metrics figures as vllm (default), sglang, tgi or llamacpp does",
       [](SimOptions& o, std::string_view s) {
         o.metrics_dialect = std::string(s);
         return known_dialect(s);
       }},
      {"--metrics-fault", "KIND",
       "spoil /metrics: html (a web page), huge (past 8 MiB), endless (never ends), slow "
       "(1.5 s late), garbage (bad values among the right ones), reset (counters restart every "
       "second read)",
       [](SimOptions& o, std::string_view s) {
         o.metrics_fault = std::string(s);
         return known_metrics_fault(s);
       }},
      {"--metrics-pad", "N",
       "add N series of the running family to /metrics, each 0: a large page, same figures",
       int_field(&SimOptions::metrics_pad)},
      {"--models-status", "CODE", "answer /v1/models with this status and an HTML page if not 200",
       int_field(&SimOptions::models_status)},
      {"--tokens-per-event", "N", "tokens carried by one text event (default 1)",
       [](SimOptions& o, std::string_view s) {
         return parse_int(s, o.tokens_per_event) && o.tokens_per_event > 0;
       }},
      {"--token-text", "TEXT", "text of one token (default \" tok\")",
       [](SimOptions& o, std::string_view s) {
         o.token_text = std::string(s);
         return !s.empty();
       }},
      {"--eos-after", "N", "the model ends its answer after N tokens unless ignore_eos is set",
       opt_count_field(&SimOptions::eos_after)},
      {"--crlf", "", "end event lines with CRLF", flag(&SimOptions::crlf)},
      {"--write-per-event", "",
       "send every event as its own HTTP chunk in its own write, as engines do (default: "
       "events due together share a chunk, up to 64 with --fast)",
       flag(&SimOptions::write_per_event)},
      {"--strict-model", "", "answer 404 to requests naming another model",
       flag(&SimOptions::strict_model)},
      {"--enforce-max-model-len", "", "answer 400 when prompt + max_tokens exceed max_model_len",
       flag(&SimOptions::enforce_max_model_len)},
      {"--close-after-response", "", "close the connection after every response",
       flag(&SimOptions::close_after_response)},
      {"--fail-status", "CODE", "answer completion requests with this status",
       int_field(&SimOptions::fail_status)},
      {"--fail-body", "TEXT", "body of the injected failure (default: an OpenAI error object)",
       text_field(&SimOptions::fail_body)},
      {"--fail-first", "N", "inject the failure only into the first N completion requests",
       int_field(&SimOptions::fail_first)},
      {"--fail-every", "N", "inject the failure only into every Nth completion request",
       int_field(&SimOptions::fail_every)},
      {"--refuse-images", "", "answer chat requests with image parts 400 (no image input)",
       flag(&SimOptions::refuse_images)},
      {"--stall-before-head", "", "accept the request and never answer",
       flag(&SimOptions::stall_before_head)},
      {"--stall-before-first-token", "", "send the response head, then nothing",
       flag(&SimOptions::stall_before_first_token)},
      {"--stall-after-first-token", "", "send the first token, then nothing (connection stays)",
       flag(&SimOptions::stall_after_first_token)},
      {"--drop-after-tokens", "N", "close the connection after N tokens, mid-stream",
       opt_count_field(&SimOptions::drop_after_tokens)},
      {"--malformed-events", "", "interleave comments, garbage lines and non-JSON data events",
       flag(&SimOptions::malformed_events)},
      {"--split-events", "", "write every event in several small writes cut at arbitrary bytes",
       flag(&SimOptions::split_events)},
      {"--split-gap-us", "US", "pause between the pieces of a split event (default 100)",
       int_field(&SimOptions::split_gap_us)},
      {"--short-stop-after", "N", "finish with \"stop\" after N tokens whatever was asked",
       opt_count_field(&SimOptions::short_stop_after)},
      {"--no-done", "", "omit the final data: [DONE]", flag(&SimOptions::no_done)},
      {"--no-usage", "", "omit the usage chunk even when include_usage is asked",
       flag(&SimOptions::no_usage)},
      {"--ignore-min-tokens", "", "disregard min_tokens (matters with --eos-after)",
       flag(&SimOptions::ignore_min_tokens)},
      {"--ignore-ignore-eos", "", "disregard ignore_eos (matters with --eos-after)",
       flag(&SimOptions::ignore_ignore_eos)},
  };
  return table;
}

}  // namespace

// Reads arguments left to right, so a repeated option keeps its last value. Help wins only if it
// is reached: "--bogus --help" reports the unknown option, and "--host --help" takes "--help" as
// the host.
ParseOutcome parse_options(const std::vector<std::string>& args) {
  SimOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--help" || a == "-h") return ShowHelp{};
    std::string_view name = a;
    // Separate from an empty string on purpose: "--model=" supplies an empty value, while
    // "--model" has to take the next argument.
    std::optional<std::string_view> inline_value;
    // Splits at the first equals sign only, so "--model=a=b" gives the name "--model" and the
    // value "a=b".
    if (auto eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      name = a.substr(0, eq);
      inline_value = a.substr(eq + 1);
    }
    const Switch* sw = nullptr;
    for (const auto& s : switches()) {
      if (s.name == name) sw = &s;
    }
    if (sw == nullptr) return ParseFailure{"unknown option '" + std::string(a) + "'"};
    std::string_view value;
    if (!sw->arg.empty()) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // Consumes the next argument whatever it looks like, even if it starts with dashes; the
        // increment keeps the loop from reading it again as an option.
        value = args[++i];
      } else {
        return ParseFailure{"option " + std::string(name) + " needs a value"};
      }
    } else if (inline_value) {
      return ParseFailure{"option " + std::string(name) + " takes no value"};
    }
    if (!sw->apply(o, value)) {
      return ParseFailure{"invalid value '" + std::string(value) + "' for " + std::string(name)};
    }
  }
  // 0 is the default and is exempt from the range, so leaving the option out passes; 99 and 600
  // are refused.
  if (o.fail_status != 0 && (o.fail_status < 100 || o.fail_status > 599)) {
    return ParseFailure{"--fail-status must be an HTTP status code"};
  }
  // These two default to 200 and have no exempt value, so an explicit 0 fails here.
  for (unsigned s : {o.metrics_status, o.models_status}) {
    if (s < 100 || s > 599) return ParseFailure{"status options need an HTTP status code"};
  }
  return o;
}

std::string help_text() {
  std::string out =
      "Usage: morvane-engine-sim [options]\n"
      "OpenAI-compatible inference engine simulator: streams completions over SSE with a\n"
      "load-dependent latency model, serves /metrics, /v1/models, GET /sim/stats,\n"
      "POST /sim/reset and GET /sim/last-request, and injects faults on demand.\n\n"
      "Options:\n";
  // Descriptions start at column 30. "  --port N" has 10 characters and gets 20 spaces; a left
  // part of 30 or more would push its description onto a new line with the same indent.
  for (const auto& s : switches()) {
    std::string left = "  " + std::string(s.name);
    if (!s.arg.empty()) left += " " + std::string(s.arg);
    if (left.size() < 30)
      left.resize(30, ' ');
    else
      left += "\n" + std::string(30, ' ');
    out += left;
    out += s.help;
    out += '\n';
  }
  // Written by hand because parse_options handles help before the table lookup, so the table has
  // no row for it.
  out += "  -h, --help                  this text\n";
  return out;
}

}  // namespace engine_sim
