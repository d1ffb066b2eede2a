#include "api/default_session.h"

#include "core/allocator.h"

namespace halvik::api {
namespace {

// A union member is never destroyed by the union: the default session
// outlives every static destructor, and the unload releases it.
union DefaultStorage {
    constexpr DefaultStorage() : session(commands::kDefaultSessionRules) {}
    ~DefaultStorage() {}
    commands::Session session;
};

constinit DefaultStorage g_default;

}  // namespace

commands::Session& DefaultSession() { return g_default.session; }

void DestroySession(halvik_session* handle) {
    handle->~halvik_session();
    mem::Release(handle);
}

void RecordResult(commands::Session& session, std::int32_t result) {
    session.last_result = result;
    if (result == RC_OK) {
        session.failure.Clear();
    } else if (!session.failure.Recorded()) {
        session.failure.Set(FailureStep::kReply, 0, "%s", ResultMessage(result));
    }
}

}  // namespace halvik::api
