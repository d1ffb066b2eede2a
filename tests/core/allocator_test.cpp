// The one allocation path gives its blocks back: released blocks leave the
// heap as it was (the counters cannot see a block kept by mistake; the
// sanitizer build's leak check sees it too).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#if __GLIBC_PREREQ(2, 33)
#define HALVIK_HEAP_IN_USE 1
#endif
#endif

namespace {

#if defined(HALVIK_HEAP_IN_USE)
// Bytes the C library's heap holds for the program now.
long long HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

TEST(Allocator, ReleasedBlocksGoBackToTheHeap) {
    constexpr std::size_t kBlock = 100 * 1024;
    const long long before = HeapInUse();
    const std::int64_t live = halvik::mem::LiveBlocks();
    for (int i = 0; i < 100; ++i) {
        void* block = halvik::mem::Allocate(kBlock);
        ASSERT_NE(block, nullptr);
        std::memset(block, i, kBlock);
        halvik::mem::Release(block);
    }
    EXPECT_EQ(halvik::mem::LiveBlocks(), live);
    EXPECT_LT(HeapInUse() - before, 1 << 20) << "10 MB passed through the allocator";
}
#endif

}  // namespace
