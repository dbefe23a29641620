#pragma once
// For benchmarks: the operator-new calls of the whole process, counted by the replacement of
// operator new in AllocationCount.cpp, which a program gets by calling AllocationCount().

#include <cstdint>

namespace corvel::testbed {

int64_t AllocationCount();

}  // namespace corvel::testbed
