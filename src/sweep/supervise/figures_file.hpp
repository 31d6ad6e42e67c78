#pragma once
// The figures file the harness writes for a run (its engine view, failure
// account and caveats, one JSON object a line), read back when the run ends
// for the store. A harness killed mid-line, one of another version, or
// whatever else left the file cannot make the controller fail: what is not
// a figure line is passed over.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sweep {

// What is read of one file, and the longest line kept.
constexpr std::size_t figures_max_bytes = std::size_t{4} << 20;
constexpr std::size_t figure_line_max_bytes = std::size_t{64} << 10;

// The lines of `text` that are figures, in order: JSON objects with a string
// "kind", none longer than figure_line_max_bytes. A line cut short (by a
// killed harness, or by the bound of a read) is no JSON object, so it is
// passed over with the rest.
std::vector<std::string> figure_lines(std::string_view text);

// The figure lines of the file at `path` (its first figures_max_bytes),
// `secrets` masked. Nothing, and no fault, when there is no file or it is a
// symbolic link or no regular file: a run that never reached the harness
// has none.
std::vector<std::string> read_figures(const std::string& path,
                                      const std::vector<std::string>& secrets);

}  // namespace sweep
