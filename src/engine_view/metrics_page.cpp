#include "engine_view/metrics_page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace engine_view {
namespace {

struct Series {
  std::string_view name;
  std::string_view labels;  // between the braces, as written
  double value = 0;
};

enum class LineKind { skip, series, broken };

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

// Finds the end of a label set that starts after '{', honouring the
// escapes of quoted values; npos when it never closes.
std::size_t label_set_end(std::string_view s) {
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
    std::string value;
    std::size_t i = 1;
    for (; i < labels.size() && labels[i] != '"'; ++i) {
      if (labels[i] == '\\' && i + 1 < labels.size()) {
        ++i;
        value += labels[i] == 'n' ? '\n' : labels[i];
      } else {
        value += labels[i];
      }
    }
    if (name == key) return value;
    labels = trim_left(labels.substr(std::min(i + 1, labels.size())));
    if (!labels.empty() && labels.front() == ',') labels.remove_prefix(1);
  }
  return std::nullopt;
}

LineKind split_series(std::string_view line, Series& out) {
  const auto name_end = line.find_first_of("{ \t");
  out.name = line.substr(0, name_end);
  if (!family_row(out.name)) return LineKind::skip;
  if (name_end == std::string_view::npos) return LineKind::broken;
  std::string_view rest = line.substr(name_end);
  out.labels = {};
  if (rest.front() == '{') {
    const auto close = label_set_end(rest.substr(1));
    if (close == std::string_view::npos) return LineKind::broken;
    out.labels = rest.substr(1, close);
    rest = rest.substr(close + 2);
  }
  rest = trim_left(rest);
  const auto value_end = std::min(rest.size(), rest.find_first_of(" \t"));
  const char* first = rest.data();
  const char* last = rest.data() + value_end;
  auto [ptr, ec] = std::from_chars(first, last, out.value);
  if (ec != std::errc{} || ptr != last || value_end == 0) return LineKind::broken;
  return LineKind::series;
}

bool usable(const Family& family, double value) {
  if (!std::isfinite(value) || value < 0) return false;
  return family.kind != Kind::fraction || value <= 1.0;
}

bool other_model(std::string_view labels, std::string_view model) {
  for (std::string_view key : {"model_name", "model"}) {
    if (auto v = label_value(labels, key)) return *v != model;
  }
  return false;
}

}  // namespace

bool PageFigures::any() const {
  return std::ranges::any_of(values, [](const auto& v) { return v.has_value(); });
}

PageFigures read_metrics_page(std::string_view page, std::string_view model) {
  std::array<std::optional<double>, families.size()> by_row{};
  // Label sets already taken, per row; a page repeats a series only by mistake.
  std::vector<std::pair<std::size_t, std::string_view>> seen;
  PageFigures out;
  while (!page.empty()) {
    const auto nl = page.find('\n');
    std::string_view line = page.substr(0, nl);
    page = nl == std::string_view::npos ? std::string_view{} : page.substr(nl + 1);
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
    const std::pair<std::size_t, std::string_view> key{row, s.labels};
    if (std::ranges::find(seen, key) != seen.end() || !usable(family, s.value)) {
      ++out.unusable_series;
      continue;
    }
    seen.push_back(key);
    auto& slot = by_row[row];
    if (family.kind == Kind::fraction)
      slot = std::max(slot.value_or(0.0), s.value);
    else
      slot = slot.value_or(0.0) + s.value;
  }
  for (std::size_t row = 0; row < families.size(); ++row) {
    auto& figure = out.values[index(families[row].figure)];
    if (!figure && by_row[row]) figure = by_row[row];
  }
  return out;
}

}  // namespace engine_view
