#include "main/run_driver.hpp"

int main(int argc, char** argv) { return run_driver::main_entry(argc, argv); }
