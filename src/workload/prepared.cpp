/*
 * prepare() does the work of a workload block up front, reading a trace or making system prompts,
 * and versioned() derives a tag from the result, so that a change of settings shows in the version
 * text. A failed trace read is handed on as the error, with no partly filled result.
 */
#include "workload/prepared.hpp"

#include "jsonval/json_text.hpp"
#include "workload/sessions.hpp"
#include "workload/sha256_hex.hpp"

namespace workload {
namespace {

std::string number(double x) {
  std::string out;
  jsonval::append_real(out, x);
  return out;
}

// The block's settings, each named: what two runs must share to compare.
std::string settings_text(const job::Workload& block, const std::optional<Trace>& trace) {
  if (const auto* s = std::get_if<job::Sessions>(&block))
    return "sessions sessions=" + std::to_string(s->sessions) +
           " turns=" + std::to_string(s->turns_min) + "-" + std::to_string(s->turns_max) +
           " systemPrompts=" + std::to_string(s->system_prompts) +
           " systemPromptTokens=" + std::to_string(s->system_prompt_tokens) +
           " thinkTimeS=" + number(s->think_min_s) + "-" + number(s->think_max_s);
  const auto& t = std::get<job::Trace>(block);
  // The hash stands in for the file's path, so the same trace under another name keeps its
  // fingerprint.
  return "trace speed=" + number(t.speed) + " blockTokens=" + std::to_string(t.block_tokens) +
         " sha256=" + (trace ? trace->sha256 : std::string());
}

}  // namespace

error::Result<Prepared> prepare(const std::optional<job::Workload>& block) {
  Prepared prepared;
  prepared.block = block;
  if (!block) return prepared;
  if (const auto* t = std::get_if<job::Trace>(&*block)) {
    auto trace = read_trace(t->file);
    if (!trace) return std::unexpected(std::move(trace.error()));
    prepared.trace = std::move(*trace);
  } else {
    prepared.system_prompts = system_prompts(std::get<job::Sessions>(*block));
  }
  return prepared;
}

std::string versioned(std::string_view corpus_version, const Prepared& prepared) {
  std::string version(corpus_version);
  if (!prepared.block) return version;
  const bool sessions = std::holds_alternative<job::Sessions>(*prepared.block);
  // A change to the spelling or order of settings_text() changes this fingerprint, even when the
  // workload is the same.
  const std::string fp = sha256_hex(settings_text(*prepared.block, prepared.trace) + "\n" +
                                    std::string(corpus_version))
                             .substr(0, 12);
  const std::string tag = (sessions ? "+sessions-" : "+trace-") + fp;
  // For example, "c@1" with a trace becomes "c+trace-0123456789ab@1"; without an '@' the tag goes
  // at the end.
  const auto at = version.find('@');
  version.insert(at == std::string::npos ? version.size() : at, tag);
  return version;
}

}  // namespace workload
