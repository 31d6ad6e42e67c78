#pragma once
// The SHA-256 of some bytes in lower-case hex: a trace file's identity and
// the workload's fingerprint.
#include <string>
#include <string_view>

namespace workload {

std::string sha256_hex(std::string_view bytes);

}  // namespace workload
