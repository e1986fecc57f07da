// What the tests of faults during the rewrite share: their fixtures, one
// that runs the program and one that traces its system calls and injects
// faults into them, and the map file's name.
#ifndef TANVEX_TESTS_REWRITE_FAULT_TESTS_H
#define TANVEX_TESTS_REWRITE_FAULT_TESTS_H

#include <string>

#include "app/program.h"
#include "rewrite/traced.h"

namespace tanvex::testing::fault_tests {

using Faults = ProgramTest;
using SystemCalls = Traced;

inline const std::string name = "TESTR01.txt";

}  // namespace tanvex::testing::fault_tests

#endif  // TANVEX_TESTS_REWRITE_FAULT_TESTS_H
