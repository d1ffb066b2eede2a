// The device and log listings and their accessors.
#include "api/default_session.h"
#include "commands/listings.h"

using namespace halvik;
using namespace halvik::api;
using commands::Session;

namespace halvik::api {
namespace {

// A missing buffer is accepted only when nothing would be written to it.
bool BufferUsable(const char* buffer, std::int32_t size) { return buffer != nullptr || size <= 0; }

// The count is checked but not reset here, unlike the outputs of the info accessors below. What it
// holds after a failure is decided by RunCall and the command.
std::int32_t GetDevices(Session& session, std::int32_t* count) {
    if (count == nullptr) return RC_BAD_PARAMETER;
    return commands::RunCall(session, {commands::CallId::kGetDevices},
                             [&](Session& s) { return commands::GetDevices(s, count); });
}

std::int32_t GetLog(Session& session, const char* argument, std::int32_t* count) {
    // Only the count is required. A null argument is passed on as it is, so the command decides
    // what it means.
    if (count == nullptr) return RC_BAD_PARAMETER;
    // The argument text is not among the values given to RunCall, which gets the id alone; the
    // text reaches the command through the lambda.
    return commands::RunCall(session, {commands::CallId::kGetLog},
                             [&](Session& s) { return commands::GetLog(s, argument, count); });
}

// The session is const and RunCall is bypassed, as in both log accessors below: they read what the
// session already holds, so the matching listing call has to come first.
std::int32_t DeviceInfo(const Session& session, std::int32_t device, std::int32_t* identifier, char* buffer,
                        std::int32_t size, std::int32_t* copied) {
    // With size 0 a null buffer passes and the host can still ask for the identifier; with size 80
    // the same null is refused. The outputs are zeroed after this check, so a refusal leaves them
    // alone and a later failure does not expose old values.
    if (identifier == nullptr || copied == nullptr || !BufferUsable(buffer, size)) return RC_BAD_PARAMETER;
    *identifier = 0;
    *copied = 0;
    return commands::DeviceInfo(session, device, identifier, buffer, size, copied);
}

// Two lengths come back: contents_length is reported apart from copied, which belongs to the
// buffer. Both are int32_t pointers next to each other, so a swapped pair would compile unnoticed.
std::int32_t LogInfo(const Session& session, std::int32_t log, char* buffer, std::int32_t size,
                     std::int32_t* contents_length, std::int32_t* copied) {
    if (contents_length == nullptr || copied == nullptr || !BufferUsable(buffer, size)) return RC_BAD_PARAMETER;
    *contents_length = 0;
    *copied = 0;
    // The log number is not range-checked in this layer, and neither is the device number in
    // DeviceInfo; both go to the command as given.
    return commands::LogInfo(session, log, buffer, size, contents_length, copied);
}

std::int32_t LogContents(const Session& session, std::int32_t log, char* buffer, std::int32_t size,
                         std::int32_t* copied) {
    // Copied is tested first, then the buffer. A negative size counts as nothing to write, so a
    // null buffer is accepted with it.
    if (copied == nullptr || !BufferUsable(buffer, size)) return RC_BAD_PARAMETER;
    *copied = 0;
    return commands::LogContents(session, log, buffer, size, copied);
}

}  // namespace
}  // namespace halvik::api

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_GET_DEVICES(int32_t* count) {
    // The default session is shared by the exports without a handle, so the listing made here is
    // the one halvik_Get_DeviceInfo reads.
    return api::GetDevices(DefaultSession(), count);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_DeviceInfo(int32_t device, int32_t* identifier, char* buffer,
                                                                int32_t size, int32_t* copied) {
    return api::DeviceInfo(DefaultSession(), device, identifier, buffer, size, copied);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_GET_LOG(const char* argument, int32_t* count) {
    // As with the device listing, the result stays in the default session for the two log
    // accessors; a listing made on a handle's session is separate from it.
    return api::GetLog(DefaultSession(), argument, count);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_LogInfo(int32_t log, char* buffer, int32_t size,
                                                             int32_t* contentsLength, int32_t* copied) {
    return api::LogInfo(DefaultSession(), log, buffer, size, contentsLength, copied);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_LogContents(int32_t log, char* buffer, int32_t size,
                                                                 int32_t* copied) {
    return api::LogContents(DefaultSession(), log, buffer, size, copied);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_GET_DEVICES(halvik_session* session, int32_t* count) {
    // The listing belongs to the session behind this handle, so the accessor calls that follow
    // must use the same handle.
    return OnSession(session, [&](Session& s) { return api::GetDevices(s, count); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_DeviceInfo(halvik_session* session, int32_t device,
                                                                        int32_t* identifier, char* buffer, int32_t size,
                                                                        int32_t* copied) {
    // If a Destroy is pending and no call is running, OnSession frees the session after the lambda
    // returns. The text is in the host's buffer by then, so it does not depend on the session any
    // more.
    return OnSession(session, [&](Session& s) { return api::DeviceInfo(s, device, identifier, buffer, size, copied); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_GET_LOG(halvik_session* session, const char* argument,
                                                                 int32_t* count) {
    return OnSession(session, [&](Session& s) { return api::GetLog(s, argument, count); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_LogInfo(halvik_session* session, int32_t log, char* buffer,
                                                                     int32_t size, int32_t* contentsLength,
                                                                     int32_t* copied) {
    // A null handle is refused before the helper zeroes anything, so contentsLength and copied
    // keep the host's values in that case.
    return OnSession(session, [&](Session& s) { return api::LogInfo(s, log, buffer, size, contentsLength, copied); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_LogContents(halvik_session* session, int32_t log,
                                                                         char* buffer, int32_t size, int32_t* copied) {
    // On an idle session the result is recorded, so a refused buffer here replaces the outcome of
    // the listing call before it.
    return OnSession(session, [&](Session& s) { return api::LogContents(s, log, buffer, size, copied); });
}
