#pragma once
// The run's figures as data, for a controller or a report to read without
// parsing standard error's sentences: one JSON object per line in a file the
// command line names, each with its "kind". Without that file nothing is
// written and nothing is built for it.
#include <boost/json/object.hpp>
#include <expected>
#include <string>

namespace protocol {

// Creates (or empties) the file at `path`; a symbolic link there is refused.
// Call once at start, before any figure is written. The error says why.
std::expected<void, std::string> open_figures_file(const std::string& path);

// Whether a figures file is open: callers build a figure only then.
bool figures_wanted();

// Appends `figure` as one line, in one write, secrets masked; a failed
// write loses that line only, as a diagnostic line would be lost.
void write_figure(const boost::json::object& figure);

}  // namespace protocol
