/*
 * Turns a result code into a fixed English sentence. ResultMessage first turns away numbers
 * outside the enum's range, then KnownMessage picks the text by a switch; both fall back on the
 * same unknown-code text, so the answer is never null. The texts are string literals, so the
 * pointer stays valid for the whole run and must not be freed.
 */
#include "core/result_codes.h"

namespace halvik {
namespace {

constexpr const char* kUnknownCode = "Unknown Error Code";

// No default: the compiler names any code of the enum left out here.
const char* KnownMessage(halvik_result_code code) {
    switch (code) {
        case RC_OK:
            return "No Error";
        case RC_TIMEOUT:
            return "Communications Timed Out";
        case RC_NOT_CONNECTED:
            return "Connection is closed";
        case RC_SOCKET_ERROR:
            return "A socket error occured. Connection may be closed";
        case RC_BAD_PARAMETER:
            return "A parameter to the function call is invalid";
        case RC_UNKNOWN_FORMAT:
            return "The response from the server is in a unknown format";
        case RC_BAD_OK_RESPONSE:
            return "The OK response is either missing or in an invalid format";
        case RC_NO_COMMAND_NAME:
            return "The OK response doesn't contain the COMMAND name";
        // Tells only the class of failure; the first line of the server's own words is put into
        // session.failure by RecordServerText.
        case RC_SERVER_ERROR:
            return "The response from DURVEX contains an ERROR";
        case RC_SERVER_WARNING:
            return "The response from DURVEX contains an WARNING";
        case RC_COMMAND_MISMATCH:
            return "The response from DURVEX doesn't match the command sent";
        case RC_INVALID_REQUEST:
            return "The request is not valid given the current response data";
        case RC_NOT_FOUND:
            return "The requested information could not be found in the response from DURVEX";
        case RC_SAMPLE_COUNT_MISMATCH:
            // The two literals join into one string, so the blank before the break keeps the words
            // apart.
            return "The number of samples in the response doesn't match the number of "
                   "samples in the header";
        case RC_BAD_SAMPLE_DATA:
            return "The sample data in the response is invalid";
        case RC_CHECKSUM_MISMATCH:
            return "The checksum in the response didn't match the checksum of the payload";
        case RC_ILLEGAL_CHARACTER:
            return "A string argument contains an illegal character such as ETX,STX,or NULL";
        case RC_OUT_OF_MEMORY:
            return "A memory allocation has unexpectedly failed! Please contact technical "
                   "support";
        case RC_UNEXPECTED:
            return "An unexpected error has occured! Please contact technical support";
        case RC_RESPONSE_TOO_LARGE:
            return "The response from the server is too large! Communication stopped to "
                   "prevent huge malloc()";
    }
    // Reached by a value inside the range that has no case of its own.
    return kUnknownCode;
}

}  // namespace

const char* ResultMessage(std::int32_t code) {
    // Only values inside the enum's range may be converted to it.
    if (code < RC_OK || code > RC_RESPONSE_TOO_LARGE) return kUnknownCode;
    // A code added after RC_RESPONSE_TOO_LARGE needs the upper bound above moved as well as a new
    // case; with the case alone, the range test would still answer with the unknown text.
    return KnownMessage(static_cast<halvik_result_code>(code));
}

}  // namespace halvik
