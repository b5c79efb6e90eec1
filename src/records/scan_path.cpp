#include "records/scan_path.h"

namespace records {

namespace {

bool processorHas(ScanPath path)
{
    if (path == ScanPath::Baseline)
        return true;
#ifdef RECORDS_X86_SCAN_PATHS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")
        && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

// AMD's Zen 1 and Zen 2 (family 17h) run PDEP and PEXT, which the AVX2 scan leans on, in
// microcode, at up to about 300 cycles each: there the baseline scan is the faster one.
bool slowBitDeposit()
{
#ifdef RECORDS_X86_SCAN_PATHS
    __builtin_cpu_init();
    return __builtin_cpu_is("znver1") || __builtin_cpu_is("znver2");
#else
    return false;
#endif
}

ScanPath &chosenPath()
{
    static ScanPath path = slowBitDeposit() ? ScanPath::Baseline : availableScanPaths().back();
    return path;
}

} // namespace

std::vector<ScanPath> availableScanPaths()
{
    std::vector<ScanPath> paths;
    for (const ScanPath path : { ScanPath::Baseline, ScanPath::Avx2 }) {
        if (processorHas(path))
            paths.push_back(path);
    }
    return paths;
}

ScanPath scanPath()
{
    return chosenPath();
}

void forceScanPath(ScanPath path)
{
    if (processorHas(path))
        chosenPath() = path;
}

const char *scanPathName(ScanPath path)
{
    switch (path) {
    case ScanPath::Avx2:
        return "AVX2";
    default:
#if defined(__SSE2__) || defined(_M_X64)
        return "SSE2 (baseline)";
#else
        return "byte by byte (baseline)";
#endif
    }
}

} // namespace records
