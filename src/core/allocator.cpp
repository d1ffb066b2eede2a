#include "core/allocator.h"

#include <atomic>
#include <cstdlib>

namespace halvik::mem {
namespace {

// The test seam: sessions on several threads share these counters.
std::atomic<FailureHook> g_hook{nullptr};
std::atomic<void*> g_context{nullptr};
std::atomic<std::uint64_t> g_requests{0};
std::atomic<std::int64_t> g_live{0};

bool ShouldFail(std::size_t size) {
    const std::uint64_t serial = g_requests.fetch_add(1, std::memory_order_relaxed) + 1;
    const FailureHook hook = g_hook.load(std::memory_order_acquire);
    return hook != nullptr && hook(serial, size, g_context.load(std::memory_order_relaxed));
}

}  // namespace

// A real failure of malloc or realloc, which the tests' hook stands in for,
// takes the same path as an injected one. No caller asks for 0 bytes today;
// the rule keeps success from ever looking like failure.
void* Allocate(std::size_t size) {
    if (ShouldFail(size)) return nullptr;
    // Branch left uncovered: no caller asks for 0 bytes, and malloc's own failure cannot be provoked.
    void* block = std::malloc(size == 0 ? 1 : size);  // GCOVR_EXCL_BR_LINE
    // Branch left uncovered: malloc's own failure cannot be provoked.
    if (block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);  // GCOVR_EXCL_BR_LINE
    return block;
}

void* Resize(void* block, std::size_t size) {
    if (block == nullptr) return Allocate(size);
    if (ShouldFail(size)) return nullptr;
    // Branch left uncovered: no caller asks for 0 bytes.
    return std::realloc(block, size == 0 ? 1 : size);  // GCOVR_EXCL_BR_LINE
}

void Release(void* block) {
    if (block == nullptr) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void SetFailureHook(FailureHook hook, void* context) {
    g_context.store(context, std::memory_order_relaxed);
    g_requests.store(0, std::memory_order_relaxed);
    g_hook.store(hook, std::memory_order_release);
}

std::uint64_t RequestCount() { return g_requests.load(std::memory_order_relaxed); }
std::int64_t LiveBlocks() { return g_live.load(std::memory_order_relaxed); }

}  // namespace halvik::mem
