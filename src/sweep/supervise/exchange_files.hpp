#pragma once
// Reading and writing the files a Slurm job and the controller share in the
// results directory. Every file is written whole, then renamed into place, so
// a reader on another node never sees half of one; every read is bounded.
#include <cstddef>
#include <expected>
#include <string>

namespace sweep {

// What the controller reads of each file a job leaves: a node writes what it
// likes there, and a file larger than its bound is refused, not read.
constexpr std::size_t verdict_max_bytes = std::size_t{16} << 20;
constexpr std::size_t records_max_bytes = std::size_t{256} << 20;
constexpr std::size_t incumbents_max_bytes = std::size_t{16} << 20;
constexpr std::size_t job_log_tail_bytes = 65536;

std::expected<void, std::string> write_then_rename(const std::string& path,
                                                   const std::string& text);
// The file at `path`, refused when larger than `max_bytes`, when it is a
// symbolic link or anything but a regular file.
std::expected<std::string, std::string> read_whole(const std::string& path, std::size_t max_bytes);
// The last `max_bytes` of the regular file at `path`, refused as read_whole does.
std::expected<std::string, std::string> read_tail(const std::string& path, std::size_t max_bytes);
// At most `max_bytes` of the regular file at `path` from byte `from` on (a
// file that grows is read in turns), refused as read_whole does.
std::expected<std::string, std::string> read_range(const std::string& path, std::size_t from,
                                                   std::size_t max_bytes);

}  // namespace sweep
