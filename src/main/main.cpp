/*
 * Fills closed standard descriptors before the driver can open its own.
 */
#include "main/run_driver.hpp"
#include "main/standard_descriptors.hpp"

int main(int argc, char** argv) {
  standard_descriptors::reserve();
  return run_driver::main_entry(argc, argv);
}
