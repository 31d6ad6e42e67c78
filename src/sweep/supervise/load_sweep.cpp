/*
 * Reads a sweep file whole into memory and hands the text to parse_sweep; open, read and parse
 * failures alike come back as an error carrying the path.
 */
#include "sweep/supervise/load_sweep.hpp"

#include <fstream>
#include <sstream>

namespace sweep {

std::expected<SweepFile, std::string> load_sweep(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read the sweep file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read the sweep file " + path);
  auto s = parse_sweep(text.str(), path);
  if (!s) return std::unexpected(path + ": " + s.error());
  return s;
}

}  // namespace sweep
