// The buffers and out-values one call is handed, each between guard
// bytes: a write outside any of them, in any build, shows as a changed
// guard.
//
//   GuardedBuffers buffers;
//   char* text = buffers.Take<char>(64);
//   std::int32_t* copied = buffers.Take<std::int32_t>();
//   halvik_Get_Response(text, 64, copied);
//   EXPECT_TRUE(buffers.Intact());
#pragma once

#include <cstddef>
#include <cstring>

namespace halvik::testing {

class GuardedBuffers {
public:
    GuardedBuffers() { std::memset(bytes_, kGuard, sizeof bytes_); }
    GuardedBuffers(const GuardedBuffers&) = delete;
    GuardedBuffers& operator=(const GuardedBuffers&) = delete;

    // Room for `count` values of T, filled with a marker byte, with guard
    // bytes on either side.
    template <typename T>
    T* Take(std::size_t count = 1) {
        const std::size_t at = (used_ + kAlign - 1) / kAlign * kAlign;
        const std::size_t size = count * sizeof(T);
        if (at + size + kGap > sizeof bytes_) return nullptr;
        std::memset(bytes_ + at, kFill, size);
        for (std::size_t i = at; i < at + size; ++i) inside_[i] = true;
        used_ = at + size + kGap;
        return reinterpret_cast<T*>(bytes_ + at);
    }

    // The value still holds the marker it was filled with: the call did
    // not write it.
    template <typename T>
    static bool Untouched(const T& value) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i) {
            if (bytes[i] != kFill) return false;
        }
        return true;
    }

    // Every byte outside the buffers still holds its guard.
    bool Intact() const {
        for (std::size_t i = 0; i < sizeof bytes_; ++i) {
            if (!inside_[i] && bytes_[i] != kGuard) return false;
        }
        return true;
    }

private:
    static constexpr unsigned char kGuard = 0xA5;
    static constexpr unsigned char kFill = 0x5A;
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::size_t kGap = 16;

    alignas(std::max_align_t) unsigned char bytes_[2048];
    bool inside_[2048] = {};
    std::size_t used_ = kGap;
};

}  // namespace halvik::testing
