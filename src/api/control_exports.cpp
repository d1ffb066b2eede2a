// Run control: status, reset, exit, DO, file open and the script commands.
#include "api/default_session.h"
#include "commands/control_commands.h"

using namespace halvik;
using namespace halvik::api;
using commands::Session;

namespace halvik::api {
namespace {

// Both outputs are set to -1 once both pointers are known to be valid, so a host that ignores a
// failed result reads -1 instead of its own old values, unless the command wrote something first.
// If either pointer is null, neither output is touched.
std::int32_t GetStatus(Session& session, std::int32_t* script_state, std::int32_t* do_state) {
    if (script_state == nullptr || do_state == nullptr) return RC_BAD_PARAMETER;
    *script_state = -1;
    *do_state = -1;
    return commands::RunCall(session, {commands::CallId::kGetStatus},
                             [&](Session& s) { return commands::GetStatus(s, script_state, do_state); });
}

// The command is a template argument, not a runtime one, so each instantiation has the bare
// signature the aliases below need and its lambda captures nothing. kRun and kId are independent
// arguments: the compiler accepts a mismatched pair, so keep them in step by hand.
template <ResultCode (*kRun)(Session&), commands::CallId kId>
std::int32_t PlainCommand(Session& session) {
    return commands::RunCall(session, {kId}, [](Session& s) { return kRun(s); });
}

// The three commands made of a prefix and one text of the host's.
template <ResultCode (*kRun)(Session&, const char*), commands::CallId kId>
std::int32_t TextCommand(Session& session, const char* text) {
    // An empty text is not refused here; it goes on to the command like any other.
    if (text == nullptr) return RC_BAD_PARAMETER;
    return commands::RunCall(session, {kId}, [&](Session& s) { return kRun(s, text); });
}

std::int32_t ScriptControl(Session& session, std::int32_t action) {
    // The check relies on SA_END being the lowest action and SA_RUN the highest. An action given a
    // value outside that span is refused here until the bounds are moved.
    if (action < SA_END || action > SA_RUN) return RC_BAD_PARAMETER;
    return commands::RunCall(session, {commands::CallId::kScriptCtrl, {action}},
                             [&](Session& s) { return commands::ScriptControl(s, action); });
}

using commands::CallId;
std::int32_t Reset(Session& session) { return PlainCommand<commands::Reset, CallId::kReset>(session); }
std::int32_t Exit(Session& session) { return PlainCommand<commands::Exit, CallId::kExit>(session); }
std::int32_t Do(Session& session, const char* text) { return TextCommand<commands::Do, CallId::kDo>(session, text); }
std::int32_t FileOpen(Session& session, const char* text) {
    return TextCommand<commands::FileOpen, CallId::kFileOpen>(session, text);
}
std::int32_t ScriptSource(Session& session, const char* text) {
    return TextCommand<commands::ScriptSource, CallId::kScriptSource>(session, text);
}

}  // namespace
}  // namespace halvik::api

// The default-session exports call the helper directly. OnSession's clearing and recording of the
// failure is therefore not part of this path.
extern "C" HALVIK_API int32_t HALVIK_CALL halvik_GET_STATUS(int32_t* scriptState, int32_t* doState) {
    return api::GetStatus(DefaultSession(), scriptState, doState);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_RESET(void) { return api::Reset(DefaultSession()); }

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_EXIT(void) { return api::Exit(DefaultSession()); }

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_DO(const char* text) { return api::Do(DefaultSession(), text); }

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_FILE_OPEN(const char* text) {
    return api::FileOpen(DefaultSession(), text);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_SCRIPT_Ctrl(int32_t action) {
    return api::ScriptControl(DefaultSession(), action);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_SCRIPT_SOURCE(const char* text) {
    return api::ScriptSource(DefaultSession(), text);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_GET_STATUS(halvik_session* session, int32_t* scriptState,
                                                                    int32_t* doState) {
    // A null handle returns before the helper runs, so both outputs then keep the host's values.
    return OnSession(session, [&](Session& s) { return api::GetStatus(s, scriptState, doState); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_RESET(halvik_session* session) {
    return OnSession(session, [](Session& s) { return api::Reset(s); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_EXIT(halvik_session* session) {
    // Exit does not by itself free the handle; OnSession does that when destroy_pending is set and
    // no call is running.
    return OnSession(session, [](Session& s) { return api::Exit(s); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_DO(halvik_session* session, const char* text) {
    // On an idle session a null text is also recorded: the result becomes RC_BAD_PARAMETER and the
    // failure gets that code's message.
    return OnSession(session, [&](Session& s) { return api::Do(s, text); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_FILE_OPEN(halvik_session* session, const char* text) {
    return OnSession(session, [&](Session& s) { return api::FileOpen(s, text); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SCRIPT_Ctrl(halvik_session* session, int32_t action) {
    return OnSession(session, [&](Session& s) { return api::ScriptControl(s, action); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_SCRIPT_SOURCE(halvik_session* session, const char* text) {
    return OnSession(session, [&](Session& s) { return api::ScriptSource(s, text); });
}
