#pragma once
// Whole texts onto a file descriptor: standard output's records and standard
// error's lines are never left cut by a short write or a slow reader.
#include <string_view>

namespace protocol {

// Writes all of `text` to file descriptor `fd`, retrying partial writes and
// interrupts and waiting while a non-blocking descriptor is full; false (with
// errno set) when the descriptor is closed or broken.
bool write_all(int fd, std::string_view text);

}  // namespace protocol
