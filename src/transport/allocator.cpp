/*
 * Wraps malloc, realloc and free so that a hook can make a chosen request fail and the blocks
 * still held can be counted, all in globals shared by every caller.
 */
#include "transport/allocator.h"

#include <cstdlib>

namespace halvik::mem {
namespace {

FailureHook g_hook = nullptr;
void* g_context = nullptr;
std::uint64_t g_requests = 0;
std::int64_t g_live = 0;

bool ShouldFail(std::size_t size) {
    // Counted before the hook is asked, so the first request after SetFailureHook is number 1.
    ++g_requests;
    return g_hook != nullptr && g_hook(g_requests, size, g_context);
}

}  // namespace

void* Allocate(std::size_t size) {
    if (ShouldFail(size)) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) ++g_live;
    return block;
}

void* Resize(void* block, std::size_t size) {
    if (block == nullptr) return Allocate(size);
    if (ShouldFail(size)) return nullptr;
    // When realloc fails the old block stays allocated, so g_live is right either way.
    return std::realloc(block, size == 0 ? 1 : size);
}

void Release(void* block) {
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}

void SetFailureHook(FailureHook hook, void* context) {
    g_hook = hook;
    g_context = context;
    g_requests = 0;
}

std::uint64_t RequestCount() { return g_requests; }
std::int64_t LiveBlocks() { return g_live; }

}  // namespace halvik::mem
