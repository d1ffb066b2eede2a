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

void* Allocate(std::size_t size) {
    if (ShouldFail(size)) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* Resize(void* block, std::size_t size) {
    if (block == nullptr) return Allocate(size);
    if (ShouldFail(size)) return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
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
