#include "api/default_session.h"

#include "commands/connect.h"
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
    if (handle->depth > 0) {
        handle->destroy_pending = true;
        return;
    }
    // A Destroy from the hooks of this close is the one under way.
    ++handle->depth;
    commands::Disconnect(handle->session);
    handle->~halvik_session();
    mem::Release(handle);
}

void LeaveSession(halvik_session* handle) {
    if (--handle->depth == 0 && handle->destroy_pending) DestroySession(handle);
}

}  // namespace halvik::api
