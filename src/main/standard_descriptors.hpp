#pragma once
// Started with standard input, output or error closed, the program's next
// descriptor (a socket, an event descriptor) would take its number, and
// records would be written into it.
namespace standard_descriptors {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Call
// first thing in main, before anything opens a descriptor.
void reserve();

}  // namespace standard_descriptors
