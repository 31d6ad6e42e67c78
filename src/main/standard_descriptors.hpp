#pragma once
// Started with standard input, output or error closed, the program's next
// descriptor (a socket, an event descriptor) would take its number, and
// records would be written into it.
namespace standard_descriptors {

// Opens /dev/null read-only on each of descriptors 0, 1 and 2 that is
// closed: the number is taken, and a write to a closed output still fails,
// so the records' writer can say they are lost. Call first thing in main,
// before anything opens a descriptor.
void reserve();

}  // namespace standard_descriptors
