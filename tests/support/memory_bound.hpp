#pragma once
// Peak-memory bounds for the programs a test runs, valid in every build.
//
// A bound is written for the plain build, where it is tight enough to mean
// something ("reads a few MiB of an endless file"). Under a sanitizer the
// same program carries shadow memory, redzones and a 256 MiB quarantine of
// freed blocks, so its peak is several times larger and depends more on the
// runtime than on the program. The sanitized bound allows for that and still
// fails a program that keeps what it should have dropped: a gigabyte stays out
// of reach.
namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

constexpr long peak_rss_bound_kb(long plain_build_kb) {
  return sanitized_build ? 4 * plain_build_kb + 512 * 1024 : plain_build_kb;
}

}  // namespace test_support
