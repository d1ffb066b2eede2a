// The library's one allocation path. Tests install a hook to make any
// chosen allocation fail; nothing else in the library calls malloc/free.
// Safe to use from several threads at once; the hook is set only while no
// other thread calls into the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvik::mem {

// Returns true when the allocation numbered `serial` (counted from 1 since
// the hook was installed) of `size` bytes should fail.
using FailureHook = bool (*)(std::uint64_t serial, std::size_t size, void* context);

void* Allocate(std::size_t size);
// Like realloc: on failure returns nullptr and `block` is still owned by the
// caller. A size of 0 is treated as 1 so success never returns nullptr.
void* Resize(void* block, std::size_t size);
void Release(void* block);

void SetFailureHook(FailureHook hook, void* context);
// Allocations and resizes requested since the hook was last set.
std::uint64_t RequestCount();
// Blocks currently held (allocated and not yet released).
std::int64_t LiveBlocks();

}  // namespace halvik::mem
