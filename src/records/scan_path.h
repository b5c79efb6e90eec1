#pragma once

#include <vector>

// Where the AVX2 build exists: GCC or Clang on x86-64, which compile it beside the
// baseline with per-function target attributes.
#if defined(__GNUC__) && defined(__x86_64__)
#define RECORDS_X86_SCAN_PATHS 1
#endif

namespace records {

// The instruction sets the lookup's scan and the load's line-break check are built for; at
// start-up they take the best one that the processor has (the last available). Forcing another
// (it must be available) is for tests and benchmarks.
enum class ScanPath { Baseline, Avx2 };
[[nodiscard]] std::vector<ScanPath> availableScanPaths();
[[nodiscard]] ScanPath scanPath();
void forceScanPath(ScanPath path);
[[nodiscard]] const char *scanPathName(ScanPath path);

} // namespace records
