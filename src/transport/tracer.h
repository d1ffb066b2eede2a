// The host's trace hook as the transport calls it: once per frame sent or
// received, and at each connect, disconnect and time-out; and, when asked
// for, at each change of where a call is. Unset, each place costs one test
// of a pointer.
#pragma once

#include <cstdint>

#include "halvik_session.h"

namespace halvik::transport {

class Tracer {
public:
    constexpr Tracer() = default;
    void Set(halvik_trace_fn fn, void* user) {
        fn_ = fn;
        user_ = user;
    }
    void SetStates(bool on) { states_ = on; }
    bool On() const { return fn_ != nullptr; }
    bool TracesStates() const { return fn_ != nullptr && states_; }

    void Bytes(std::int32_t direction, const char* bytes, std::int32_t length) const {
        if (fn_ != nullptr) Call(direction, bytes, length);
    }
    void Event(std::int32_t direction, const char* text) const;

private:
    void Call(std::int32_t direction, const char* bytes, std::int32_t length) const;

    halvik_trace_fn fn_ = nullptr;
    void* user_ = nullptr;
    bool states_ = false;
};

}  // namespace halvik::transport
