// Exports that hand the last reply's error or warning text to the host.
#include "halvik.h"
#include "parse/parsed_response.h"
#include "transport/bounded_copy.h"

namespace {

// The text is copied literally; an absent text leaves the buffer untouched.
int32_t CopyReplyText(const char* text, char* buffer, int32_t size, int32_t* written) {
    if (written != nullptr) *written = 0;
    if (text == nullptr) return RC_OK;
    const int32_t copied = halvik::BoundedCopy(text, buffer, buffer != nullptr ? size : 0);
    if (written != nullptr) *written = copied;
    return RC_OK;
}

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_ERROR_Msg(char* buffer, int32_t size, int32_t* written) {
    return CopyReplyText(halvik::parse::GetErrorText(), buffer, size, written);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_WARNING_Msg(char* buffer, int32_t size,
                                                                 int32_t* written) {
    return CopyReplyText(halvik::parse::GetWarningText(), buffer, size, written);
}
