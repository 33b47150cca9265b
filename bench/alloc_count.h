// Counting the program's allocations, for the benchmarks that report memory: linked into a
// benchmark, alloc_count.cpp replaces operator new and delete so that every allocation keeps
// the bytes in use, their peak and the number of allocations.
#pragma once

namespace vexo::bench {

// Bytes allocated and not yet given back.
long long BytesInUse();
// Allocations made since the program began.
long long Allocations();

// The peak of bytes in use while `work` runs, above what was in use when it began.
void StartPeak();
long long PeakSinceStart();
template <typename Work>
long long PeakOf(Work&& work) {
    StartPeak();
    work();
    return PeakSinceStart();
}

}  // namespace vexo::bench
