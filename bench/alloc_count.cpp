/*
 * Replaces the global operator new and delete with counting ones: each allocation is a malloc
 * block whose header holds its size, adds that size to the bytes in use and raises the peak, and
 * each release subtracts the header's size. StartPeak resets the peak to the current bytes in use,
 * so PeakSinceStart is the rise above that base.
 */
#include "alloc_count.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vexo::bench {

namespace {

std::atomic<long long> g_inUse{0};
std::atomic<long long> g_peak{0};
std::atomic<long long> g_base{0};
std::atomic<long long> g_allocations{0};

// A header before each block keeps its size, so that a delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* Allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    *reinterpret_cast<std::size_t*>(block) = size;
    const long long now = g_inUse.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = g_peak.load();
    // On failure compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
    // least now, whichever thread raised it.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void Release(void* p) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    g_inUse.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(block)));
    std::free(block);
}

long long BytesInUse() { return g_inUse.load(); }
long long Allocations() { return g_allocations.load(); }

void StartPeak() {
    g_base.store(g_inUse.load());
    g_peak.store(g_base.load());
}

long long PeakSinceStart() { return g_peak.load() - g_base.load(); }

}  // namespace vexo::bench

void* operator new(std::size_t size) { return vexo::bench::Allocate(size); }
void operator delete(void* p) noexcept { vexo::bench::Release(p); }
void operator delete(void* p, std::size_t) noexcept { vexo::bench::Release(p); }
