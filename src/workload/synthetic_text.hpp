#pragma once
// Seeded synthetic text for the prompts a workload makes up (shared system
// prompts, a trace's prefix blocks): plain lower-case words, about one
// token each, that are safe inside a JSON string as they stand.
#include <cstdint>
#include <string>

namespace workload {

// What a text is for, so that a system prompt and a trace block of the same
// number differ.
enum class TextKind : std::uint64_t { SystemPrompt = 1, TraceBlock = 2 };

// Appends `words` words, each with a leading space, the same for the same
// (kind, key) on every machine. Appends only: a reused `out` allocates
// nothing once it is large enough.
void append_words(std::string& out, TextKind kind, std::uint64_t key, std::uint32_t words);

}  // namespace workload
