#include "api/default_session.h"

namespace halvik::api {
namespace {

// A union member is never destroyed by the union: the default session
// outlives every static destructor, and the unload releases it.
union DefaultStorage {
    constexpr DefaultStorage() : session() {}
    ~DefaultStorage() {}
    commands::Session session;
};

constinit DefaultStorage g_default;

}  // namespace

commands::Session& DefaultSession() { return g_default.session; }

std::int32_t ConnectLimit(const commands::Session& session) {
    constexpr std::int64_t kLongest = 0x7fffffff;
    return static_cast<std::int32_t>(session.timeout_ms < kLongest ? session.timeout_ms : kLongest);
}

}  // namespace halvik::api
