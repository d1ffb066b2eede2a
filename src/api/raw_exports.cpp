// The raw exchange: any command text out, the raw reply in; and the
// server's error and warning texts of the last parsed reply.
#include "api/default_session.h"
#include "commands/raw_exchange.h"

using namespace halvik;
using namespace halvik::api;
using commands::Session;

namespace halvik::api {
namespace {

// The text is counted, not taken up to a terminator: length says how much is sent. A null text
// passes with length 0 and is refused with length 5; a negative length is refused whatever the
// text.
std::int32_t SendCmd(Session& session, const char* text, std::int32_t length) {
    if (length < 0 || (text == nullptr && length > 0)) return RC_BAD_PARAMETER;
    return commands::RunCall(session, {commands::CallId::kSendCmd, {length}},
                             [&](Session& s) { return commands::SendRaw(s, text, length); });
}

// The exchange is split in two: SendCmd runs the sending and this runs the waiting, each as a
// RunCall with its own id. length is passed on unchecked, so the treatment of null is up to the
// command.
std::int32_t WaitCmdResp(Session& session, std::int32_t* length) {
    return commands::RunCall(session, {commands::CallId::kWaitCmdResp},
                             [&](Session& s) { return commands::WaitRaw(s, length); });
}

std::int32_t GetResponse(const Session& session, char* buffer, std::int32_t count, std::int32_t* length) {
    // Stricter than the text accessors below: the buffer is required even with count 0, and a
    // negative count is refused instead of being taken as no room.
    if (count < 0 || buffer == nullptr || length == nullptr) return RC_BAD_PARAMETER;
    return commands::CopyPayload(session, buffer, count, length);
}

// A missing count, or a missing buffer that would be written, is refused.
bool TextArgumentsUsable(const char* buffer, std::int32_t size, const std::int32_t* written) {
    // For example, a null buffer passes with size 0 and is refused with size 1. The size itself is
    // not judged, so a negative one goes on to the copy.
    return written != nullptr && (buffer != nullptr || size <= 0);
}

// written is checked but not reset here, so its value after a failure comes from the copy
// function. GetWarningMsg follows the same pattern.
std::int32_t GetErrorMsg(const Session& session, char* buffer, std::int32_t size, std::int32_t* written) {
    if (!TextArgumentsUsable(buffer, size, written)) return RC_BAD_PARAMETER;
    return commands::CopyErrorText(session, buffer, size, written);
}

std::int32_t GetWarningMsg(const Session& session, char* buffer, std::int32_t size, std::int32_t* written) {
    if (!TextArgumentsUsable(buffer, size, written)) return RC_BAD_PARAMETER;
    return commands::CopyWarningText(session, buffer, size, written);
}

}  // namespace
}  // namespace halvik::api

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_SendCmd(const char* text, int32_t length) {
    return api::SendCmd(DefaultSession(), text, length);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_WaitCmdResp(int32_t* length) {
    return api::WaitCmdResp(DefaultSession(), length);
}

// The return value is the length itself, not a result code, so it must not be compared with the
// RC_ values.
extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_RespLen(void) { return DefaultSession().reply.PayloadLength(); }

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_Response(char* buffer, int32_t count, int32_t* length) {
    return api::GetResponse(DefaultSession(), buffer, count, length);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_ERROR_Msg(char* buffer, int32_t size, int32_t* written) {
    return api::GetErrorMsg(DefaultSession(), buffer, size, written);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_WARNING_Msg(char* buffer, int32_t size, int32_t* written) {
    return api::GetWarningMsg(DefaultSession(), buffer, size, written);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SendCmd(halvik_session* session, const char* text,
                                                                 int32_t length) {
    return OnSession(session, [&](Session& s) { return api::SendCmd(s, text, length); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_WaitCmdResp(halvik_session* session, int32_t* length) {
    return OnSession(session, [&](Session& s) { return api::WaitCmdResp(s, length); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_RespLen(halvik_session* session) {
    // The length leaves through this local because OnSession's return value is a result code. The
    // starting 0 is what the caller gets for a null handle, when the lambda does not run.
    std::int32_t length = 0;
    // OnSession's result is dropped on purpose: the export has no way to report it beside a
    // length. The length is read inside the lambda, before a pending Destroy can free the session,
    // and the local outlives it. On an idle session the RC_OK below also clears the recorded
    // failure.
    OnSession(session, [&](Session& s) {
        length = s.reply.PayloadLength();
        return RC_OK;
    });
    return length;
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_Response(halvik_session* session, char* buffer,
                                                                      int32_t count, int32_t* length) {
    // The reply is the one this handle's session holds; a reply received on the default session
    // cannot be read through a handle.
    return OnSession(session, [&](Session& s) { return api::GetResponse(s, buffer, count, length); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_ERROR_Msg(halvik_session* session, char* buffer,
                                                                       int32_t size, int32_t* written) {
    // Reading the text counts as a call of its own: on an idle session a success clears the
    // recorded failure, so a host that wants both must ask for that cause first.
    return OnSession(session, [&](Session& s) { return api::GetErrorMsg(s, buffer, size, written); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_WARNING_Msg(halvik_session* session, char* buffer,
                                                                         int32_t size, int32_t* written) {
    return OnSession(session, [&](Session& s) { return api::GetWarningMsg(s, buffer, size, written); });
}
