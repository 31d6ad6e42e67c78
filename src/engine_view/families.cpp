/*
 * Looks figures up in the families table by linear search; names must match exactly and the first
 * matching row wins.
 */
#include "engine_view/families.hpp"

namespace engine_view {

std::optional<std::size_t> family_row(std::string_view name) {
  for (std::size_t i = 0; i < families.size(); ++i)
    if (families[i].name == name) return i;
  return std::nullopt;
}

Kind kind_of(Figure figure) {
  for (const Family& f : families)
    if (f.figure == figure) return f.kind;
  return Kind::count;
}

}  // namespace engine_view
