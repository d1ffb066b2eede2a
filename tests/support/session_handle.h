// A session that goes when the test does, and what its LastError says.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "halvik_session.h"

namespace halvik::testing {

class Session {
public:
    Session() { EXPECT_EQ(halvik_Session_Create(&handle_), RC_OK); }
    ~Session() { halvik_Session_Destroy(handle_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    operator halvik_session*() const { return handle_; }
    // Hands the session over: the test frees it, or the library does.
    halvik_session* Release() {
        halvik_session* handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    halvik_session* handle_ = nullptr;
};

struct Cause {
    std::int32_t result;
    std::int32_t os_error;
    std::string text;
};

inline Cause LastError(halvik_session* session) {
    char text[300];
    std::int32_t os_error = -1, length = -1;
    const std::int32_t result = halvik_Session_LastError(session, &os_error, text, sizeof text, &length);
    return {result, os_error, length > 0 ? std::string(text, static_cast<std::size_t>(length)) : ""};
}

}  // namespace halvik::testing
