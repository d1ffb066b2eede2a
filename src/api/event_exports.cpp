// One event of one device, and the accessors over the last reply.
#include "api/default_session.h"
#include "commands/events.h"

using namespace halvik;
using namespace halvik::api;
using commands::Session;

namespace halvik::api {
namespace {

std::int32_t GetEvent(Session& session, std::int32_t device, std::int32_t selector, std::int32_t* event_number,
                      std::int32_t* type_number, char* type_text, std::int32_t type_text_count,
                      std::int32_t* type_text_length) {
    // A null text buffer passes when its count says nothing fits: null with 0 is accepted, null
    // with 16 is refused. A refusal at this point leaves the outputs as the host had them.
    if (event_number == nullptr || type_number == nullptr || type_text_length == nullptr ||
        (type_text == nullptr && type_text_count > 0)) {
        return RC_BAD_PARAMETER;
    }
    *event_number = -1;
    *type_number = -1;
    *type_text_length = 0;
    // The selector is checked after the outputs are reset, so a selector out of range returns with
    // -1, -1 and length 0, unlike the null-pointer refusal above. ES_FIRST and ES_CURRENT must
    // stay the lowest and highest selectors for this test to hold.
    if (selector < ES_FIRST || selector > ES_CURRENT) return RC_BAD_PARAMETER;
    // RunCall is given the device, selector and text count along with the id; the output pointers
    // travel only in the lambda.
    return commands::RunCall(session, {commands::CallId::kGetEvent, {device, selector, type_text_count}},
                             [&](Session& s) {
                                 return commands::GetEvent(s, device, selector, event_number, type_number, type_text,
                                                           type_text_count, type_text_length);
                             });
}

// The session is const and RunCall is not involved: this accessor hands the session straight to
// the command layer. The same holds for the other accessors below, so what they report depends on
// the reply the session holds when they are called.
std::int32_t EventTime(const Session& session, std::int32_t* t1, std::int32_t* t2, std::int32_t* t3, std::int32_t* t4,
                       std::int32_t* t5, std::int32_t* t6, double* t7) {
    // Gathering the six pointers lets one loop check them and gives the command a single array.
    // Their order is the order of the parameters, t1 at index 0 to t6 at index 5, and the command
    // relies on positions alone.
    std::int32_t* const integers[6] = {t1, t2, t3, t4, t5, t6};
    for (const std::int32_t* out : integers) {
        if (out == nullptr) return RC_BAD_PARAMETER;
    }
    // The seventh output is a double, so it cannot join the array and needs its own check. Nothing
    // has been written yet, so one null among the seven leaves the others untouched.
    if (t7 == nullptr) return RC_BAD_PARAMETER;
    return commands::EventTime(session, integers, t7);
}

// Neither output is given a starting value here, unlike the count and copied outputs of the field
// accessors below; what a failure leaves in them is up to the command.
std::int32_t EventWaveInfo(const Session& session, std::int32_t* first, std::int32_t* second) {
    if (first == nullptr || second == nullptr) return RC_BAD_PARAMETER;
    return commands::EventWaveInfo(session, first, second);
}

// The count is zeroed first, so a host that loops up to it without looking at the result does no
// rounds when the command fails without writing.
std::int32_t EventNumFields(const Session& session, std::int32_t* count) {
    if (count == nullptr) return RC_BAD_PARAMETER;
    *count = 0;
    return commands::EventNumFields(session, count);
}

std::int32_t EventFieldName(const Session& session, std::int32_t field, char* name, std::int32_t maximum,
                            std::int32_t* copied) {
    // Field numbers start at 1, so 0 and negative numbers are refused here, before copied is
    // reset. The upper end depends on the reply and is left to the command. The name buffer is
    // required even when maximum is 0, which is stricter than the text buffer of GetEvent.
    if (name == nullptr || copied == nullptr || field <= 0) return RC_BAD_PARAMETER;
    *copied = 0;
    return commands::EventFieldName(session, field, name, maximum, copied);
}

std::int32_t EventFieldValue(const Session& session, const char* name, char* value, std::int32_t maximum,
                             std::int32_t* copied) {
    // Here name is an input, the field to look up, and value is the buffer. maximum is passed on
    // unchecked, so a zero or negative size is the command's to handle.
    if (name == nullptr || value == nullptr || copied == nullptr) return RC_BAD_PARAMETER;
    *copied = 0;
    return commands::EventFieldValue(session, name, value, maximum, copied);
}

}  // namespace
}  // namespace halvik::api

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_EVENT(int32_t device, int32_t selector, int32_t* eventNumber,
                                                               int32_t* typeNumber, char* typeText,
                                                               int32_t typeTextCount, int32_t* typeTextLength) {
    // The arguments must keep the helper's order: device, selector and typeTextCount are all
    // int32_t, so a swap would still compile.
    return api::GetEvent(DefaultSession(), device, selector, eventNumber, typeNumber, typeText, typeTextCount,
                         typeTextLength);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_EventTime(int32_t* t1, int32_t* t2, int32_t* t3, int32_t* t4,
                                                               int32_t* t5, int32_t* t6, double* t7) {
    return api::EventTime(DefaultSession(), t1, t2, t3, t4, t5, t6, t7);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_EventWaveInfo(int32_t* first, int32_t* second) {
    return api::EventWaveInfo(DefaultSession(), first, second);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_EventNumFields(int32_t* count) {
    return api::EventNumFields(DefaultSession(), count);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_EventFieldName(int32_t field, char* name, int32_t maximum,
                                                                    int32_t* copied) {
    return api::EventFieldName(DefaultSession(), field, name, maximum, copied);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_EventFieldValue(const char* name, char* value, int32_t maximum,
                                                                     int32_t* copied) {
    return api::EventFieldValue(DefaultSession(), name, value, maximum, copied);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_DEV_GET_EVENT(halvik_session* session, int32_t device,
                                                                       int32_t selector, int32_t* eventNumber,
                                                                       int32_t* typeNumber, char* typeText,
                                                                       int32_t typeTextCount, int32_t* typeTextLength) {
    // Capturing by reference is enough, because OnSession runs the lambda before it returns, while
    // these parameters still exist.
    return OnSession(session, [&](Session& s) {
        return api::GetEvent(s, device, selector, eventNumber, typeNumber, typeText, typeTextCount, typeTextLength);
    });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventTime(halvik_session* session, int32_t* t1,
                                                                       int32_t* t2, int32_t* t3, int32_t* t4,
                                                                       int32_t* t5, int32_t* t6, double* t7) {
    // OnSession passes a mutable session, which binds to the const reference the accessor takes;
    // the accessor itself cannot change the session through it.
    return OnSession(session, [&](Session& s) { return api::EventTime(s, t1, t2, t3, t4, t5, t6, t7); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventWaveInfo(halvik_session* session, int32_t* first,
                                                                           int32_t* second) {
    return OnSession(session, [&](Session& s) { return api::EventWaveInfo(s, first, second); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventNumFields(halvik_session* session, int32_t* count) {
    // An accessor goes through OnSession like a command. On an idle session its result replaces
    // the last one, and a success clears the recorded failure, so a host must read the cause of an
    // earlier failure before it calls an accessor.
    return OnSession(session, [&](Session& s) { return api::EventNumFields(s, count); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventFieldName(halvik_session* session, int32_t field,
                                                                            char* name, int32_t maximum,
                                                                            int32_t* copied) {
    return OnSession(session, [&](Session& s) { return api::EventFieldName(s, field, name, maximum, copied); });
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventFieldValue(halvik_session* session, const char* name,
                                                                             char* value, int32_t maximum,
                                                                             int32_t* copied) {
    // A null name, value or copied is refused inside the lambda, so on an idle session it is
    // recorded. A null handle is refused outside it and has no session to be recorded in.
    return OnSession(session, [&](Session& s) { return api::EventFieldValue(s, name, value, maximum, copied); });
}
