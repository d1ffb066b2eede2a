/*
 * Stamps each trace call with the platform clock and hands it to the host's function.
 */
#include "transport/tracer.h"

#include <cstring>

#include "platform/socket_api.h"

namespace halvik::transport {

void Tracer::Call(std::int32_t direction, const char* bytes, std::int32_t length) const {
    // Does not test fn_ itself: Bytes and Event do so first.
    fn_(user_, direction, platform::Sockets().now_us(), bytes, length);
}

void Tracer::Event(std::int32_t direction, const char* text) const {
    if (fn_ == nullptr) return;
    Call(direction, text, static_cast<std::int32_t>(std::strlen(text)));
}

}  // namespace halvik::transport
