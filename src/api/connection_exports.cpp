// Connection exports, the life of sessions, their time-out and their last
// failure.
#include <new>

#include "api/default_session.h"
#include "commands/connect.h"
#include "commands/session_settings.h"
#include "core/allocator.h"

using namespace halvik;
using namespace halvik::api;
using commands::Session;

namespace halvik::api {
namespace {

// Both connect exports end here. A null host is refused before RunCall is entered, so nothing is
// started for it.
std::int32_t Connect(Session& session, const char* host, std::int32_t port) {
    if (host == nullptr) return RC_BAD_PARAMETER;
    // The key identifies the call by its id and port only. The host text is not in it, so a
    // repeated call with another port can be told apart, but one with another host cannot.
    return commands::RunCall(session, {commands::CallId::kConnect, {port}},
                             [&](Session& s) { return commands::Connect(s, host, port); });
}

std::int32_t SetTimeoutMs(Session& session, std::int64_t milliseconds) {
    if (milliseconds < 1) return RC_BAD_PARAMETER;
    commands::SetTimeoutMs(session, milliseconds);
    return RC_OK;
}

// Whole seconds, with no upper limit.
std::int32_t SetTimeoutSeconds(Session& session, std::int32_t seconds) {
    return api::SetTimeoutMs(session, seconds <= 0 ? 0 : static_cast<std::int64_t>(seconds) * 1000);
}

}  // namespace
}  // namespace halvik::api

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Connect(const char* host, int32_t port) {
    return api::Connect(DefaultSession(), host, port);
}

extern "C" HALVIK_API void HALVIK_CALL halvik_Disconnect(void) { commands::Disconnect(DefaultSession()); }

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Set_Timeout(int32_t seconds) {
    return api::SetTimeoutSeconds(DefaultSession(), seconds);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Create(halvik_session** session) {
    if (session == nullptr) return RC_BAD_PARAMETER;
    *session = nullptr;
    // Allocation is kept apart from construction so that a lack of memory becomes a result code.
    // The caller's handle is already null by then.
    void* storage = mem::Allocate(sizeof(halvik_session));
    if (storage == nullptr) return RC_OUT_OF_MEMORY;
    *session = new (storage) halvik_session();
    return RC_OK;
}

extern "C" HALVIK_API void HALVIK_CALL halvik_Session_Destroy(halvik_session* session) {
    if (session != nullptr) DestroySession(session);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SetTimeoutMs(halvik_session* session, int32_t milliseconds) {
    return OnSession(session, [&](Session& s) { return api::SetTimeoutMs(s, milliseconds); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_LastError(const halvik_session* session, int32_t* osError,
                                                                   char* buffer, int32_t count, int32_t* length) {
    if (session == nullptr || osError == nullptr || length == nullptr || (buffer == nullptr && count > 0)) {
        return RC_BAD_PARAMETER;
    }
    return commands::LastError(session->session, osError, buffer, count, length);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Connect(halvik_session* session, const char* host,
                                                                 int32_t port) {
    return OnSession(session, [&](Session& s) { return api::Connect(s, host, port); });
}

extern "C" HALVIK_API void HALVIK_CALL halvik_Session_Disconnect(halvik_session* session) {
    OnSession(session, [](Session& s) {
        commands::Disconnect(s);
        return RC_OK;
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Set_Timeout(halvik_session* session, int32_t seconds) {
    return OnSession(session, [&](Session& s) { return api::SetTimeoutSeconds(s, seconds); });
}
