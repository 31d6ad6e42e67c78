/*
 * Reads an engine's Prometheus text page into one value per figure. read_metrics_page cuts the
 * page into lines, split_series parses those of known families, and series of another model,
 * unusable values and repeats are dropped. What remains is combined per table row, and only at the
 * end are rows folded into figures, so two names of one figure are not added together. Names and
 * labels stay views into the page throughout, so nothing that holds them may outlive it.
 */
#include "engine_view/metrics_page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>

namespace engine_view {
namespace {

struct Series {
  std::string_view name;
  std::string_view labels;  // between the braces, as written
  double value = 0;
};

// skip is a family outside the table and goes uncounted; broken is a known family whose line
// cannot be parsed and adds to unusable_series.
enum class LineKind { skip, series, broken };

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

// Finds the end of a label set that starts after '{', honouring the
// escapes of quoted values; npos when it never closes.
std::size_t label_set_end(std::string_view s) {
  // A brace inside quotes does not close the set: for a="}"} 3 the result is 5, the second brace.
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '}') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string unescape(std::string_view raw) {
  std::string value;
  value.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      ++i;
      // Only \n turns into another character; any other escape yields the character after the
      // backslash. A lone backslash at the end is kept.
      value += raw[i] == 'n' ? '\n' : raw[i];
    } else {
      value += raw[i];
    }
  }
  return value;
}

// The unescaped value of `key` in a label set, or nothing.
std::optional<std::string> label_value(std::string_view labels, std::string_view key) {
  while (!labels.empty()) {
    labels = trim_left(labels);
    const auto eq = labels.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = labels.substr(0, eq);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    labels = trim_left(labels.substr(eq + 1));
    if (labels.empty() || labels.front() != '"') return std::nullopt;
    std::size_t i = 1;
    // Steps over escaped characters so that \" does not end the value. i stops at the closing
    // quote, or at the end of the text if there is none.
    for (; i < labels.size() && labels[i] != '"'; ++i)
      if (labels[i] == '\\' && i + 1 < labels.size()) ++i;
    // Only the wanted value is unescaped: the others are passed over.
    if (name == key) return unescape(labels.substr(1, i - 1));
    labels = trim_left(labels.substr(std::min(i + 1, labels.size())));
    if (!labels.empty() && labels.front() == ',') labels.remove_prefix(1);
  }
  return std::nullopt;
}

LineKind split_series(std::string_view line, Series& out) {
  const auto name_end = line.find_first_of("{ \t");
  out.name = line.substr(0, name_end);
  // Checked before any parsing, so the many lines of unread families cost one table search and are
  // not reported as broken.
  if (!family_row(out.name)) return LineKind::skip;
  if (name_end == std::string_view::npos) return LineKind::broken;
  std::string_view rest = line.substr(name_end);
  out.labels = {};
  if (rest.front() == '{') {
    const auto close = label_set_end(rest.substr(1));
    if (close == std::string_view::npos) return LineKind::broken;
    out.labels = rest.substr(1, close);
    // close counts from after the opening brace, so 2 more skips both braces: with close = 5 the
    // rest starts at index 7.
    rest = rest.substr(close + 2);
  }
  rest = trim_left(rest);
  const auto value_end = std::min(rest.size(), rest.find_first_of(" \t"));
  const char* first = rest.data();
  const char* last = rest.data() + value_end;
  auto [ptr, ec] = std::from_chars(first, last, out.value);
  // The number must fill the whole field, so "12x" is broken. Text after the next blank, such as a
  // timestamp, is ignored.
  if (ec != std::errc{} || ptr != last || value_end == 0) return LineKind::broken;
  return LineKind::series;
}

bool usable(const Family& family, double value) {
  // from_chars accepts "nan" and "inf", so they are turned away here, before they could spoil a
  // sum or a maximum.
  if (!std::isfinite(value) || value < 0) return false;
  return family.kind != Kind::fraction || value <= 1.0;
}

bool other_model(std::string_view labels, std::string_view model) {
  // The first label present decides, so model_name outranks model. A series with neither is kept,
  // as nothing ties it to another model.
  for (std::string_view key : {"model_name", "model"}) {
    if (auto v = label_value(labels, key)) return *v != model;
  }
  return false;
}

// A series as the page names it: its family's row and its label set as written.
struct SeriesKey {
  std::size_t row;
  // Compared as text: the same labels in another order count as another series.
  std::string_view labels;
  bool operator==(const SeriesKey&) const = default;
};

struct SeriesKeyHash {
  std::size_t operator()(const SeriesKey& k) const {
    // The row is mixed in because one label set can occur under several families.
    return std::hash<std::string_view>{}(k.labels) ^ (k.row * 0x9e3779b97f4a7c15ULL);
  }
};

// The clock is looked at once per this much of the page, so that watching
// the budget costs nothing beside the reading itself.
constexpr std::size_t bytes_between_clock_reads = 64 * 1024;

}  // namespace

// Looks at the values alone: a page whose known series were all unusable gives false.
bool PageFigures::any() const {
  return std::ranges::any_of(values, [](const auto& v) { return v.has_value(); });
}

PageFigures read_metrics_page(std::string_view page, std::string_view model,
                              std::chrono::steady_clock::duration budget) {
  // The largest duration stands for no limit; adding it to the current time would overflow.
  const auto deadline = budget == std::chrono::steady_clock::duration::max()
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + budget;
  std::array<std::optional<double>, families.size()> by_row{};
  // Series already taken; a page repeats a series only by mistake. Engines
  // with many ranks, adapters or buckets publish tens of thousands of them.
  std::unordered_set<SeriesKey, SeriesKeyHash> seen;
  std::size_t read_since_clock = 0;
  PageFigures out;
  while (!page.empty()) {
    const auto nl = page.find('\n');
    std::string_view line = page.substr(0, nl);
    page = nl == std::string_view::npos ? std::string_view{} : page.substr(nl + 1);
    read_since_clock += line.size() + 1;
    if (read_since_clock >= bytes_between_clock_reads) {
      read_since_clock = 0;
      if (std::chrono::steady_clock::now() > deadline) {
        // A fresh result, so sums over only part of the page are not passed off as figures.
        PageFigures given_up;
        given_up.out_of_time = true;
        return given_up;
      }
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_left(line);
    if (line.empty() || line.front() == '#') continue;
    Series s;
    const LineKind kind = split_series(line, s);
    if (kind == LineKind::skip) continue;
    if (kind == LineKind::broken) {
      ++out.unusable_series;
      continue;
    }
    const std::size_t row = *family_row(s.name);
    const Family& family = families[row];
    if (other_model(s.labels, model)) continue;
    // The value is tested first, so an unusable series is not marked as seen and a later usable
    // copy of it still counts.
    if (!usable(family, s.value) || !seen.insert(SeriesKey{row, s.labels}).second) {
      ++out.unusable_series;
      continue;
    }
    auto& slot = by_row[row];
    // Label sets with 0.3 and 0.7 give 0.7 for a fraction; counts of 5 and 7 give 12.
    if (family.kind == Kind::fraction)
      slot = std::max(slot.value_or(0.0), s.value);
    else
      slot = slot.value_or(0.0) + s.value;
  }
  for (std::size_t row = 0; row < families.size(); ++row) {
    auto& figure = out.values[index(families[row].figure)];
    // A figure already set is kept: with vllm:kv_cache_usage_perc at 0.4 and
    // vllm:gpu_cache_usage_perc at 0.5, the earlier row's 0.4 stands.
    if (!figure && by_row[row]) figure = by_row[row];
  }
  return out;
}

}  // namespace engine_view
