// The cause of a session's last failure: which step failed, the OS error
// number behind it and a short text for people. Recording a cause never
// allocates, so an allocation failure can be recorded too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvik {

enum class FailureStep {
    kNone,
    kSocket,  // a socket could not be created
    kResolve,
    kConnect,
    kSend,
    kWait,  // waiting for reply bytes, or counting them
    kReceive,
    kPeerClosed,
    kTooLarge,
    kOutOfMemory,
    kNotConnected,
    kArgument,
    kReply,  // the reply itself: its form, an error or warning, a value
};

struct Failure {
    static constexpr std::size_t kTextSize = 256;

    FailureStep step = FailureStep::kNone;
    std::int32_t os_error = 0;
    char text[kTextSize] = {};

    void Clear();
    bool Recorded() const { return step != FailureStep::kNone; }
    // printf-style text, cut to fit; %s and %d only, so no locale applies.
    void Set(FailureStep failed, std::int32_t error, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    // Adds to the text, cut to fit.
    void Append(const char* more);
    // A fixed text, without formatting: for what is recorded on every pass.
    void SetText(FailureStep failed, const char* fixed);
};

}  // namespace halvik
