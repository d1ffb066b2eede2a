#include "transport/exchange.h"

#include <cstring>

#include "halvik.h"
#include "transport/allocator.h"
#include "transport/bounded_copy.h"
#include "transport/connection.h"

namespace halvik::transport {
namespace {

struct ResponseBuffer {
    char* storage = nullptr;
    std::int32_t byte_count = 0;
    std::int32_t stx_offset = 0;
    std::int32_t etx_offset = 0;
    bool stx_found = false;
};

ResponseBuffer g_response;

void ForgetReply() {
    g_response.byte_count = 0;
    g_response.stx_offset = 0;
    g_response.etx_offset = 0;
    g_response.stx_found = false;
}

void DropStorage() {
    mem::Release(g_response.storage);
    g_response.storage = nullptr;
    ForgetReply();
}

bool HasIllegalByte(const char* text, std::int32_t length) {
    return std::memchr(text, kStx, static_cast<std::size_t>(length)) != nullptr ||
           std::memchr(text, kEtx, static_cast<std::size_t>(length)) != nullptr;
}

ResultCode SendAll(const char* frame, std::int32_t length) {
    const platform::SocketOps& sockets = platform::Sockets();
    std::int32_t taken = 0;
    while (taken < length) {
        const std::int32_t sent = sockets.send(ConnectionSocket(), frame + taken, length - taken);
        if (sent <= 0) return RC_SOCKET_ERROR;
        taken += sent;
    }
    return RC_OK;
}

// Receives exactly `count` bytes behind the bytes held.
ResultCode ReceiveExactly(std::int32_t count) {
    const platform::SocketOps& sockets = platform::Sockets();
    std::int32_t got = 0;
    while (got < count) {
        const std::int32_t n = sockets.receive(
            ConnectionSocket(), g_response.storage + g_response.byte_count + got, count - got);
        if (n <= 0) {
            g_response.byte_count += got;
            CloseConnection();
            return RC_SOCKET_ERROR;
        }
        got += n;
    }
    g_response.byte_count += count;
    return RC_OK;
}

// Looks at each new byte at most once; true when the ETX ending the payload
// is found. memchr does the looking: a read may bring 16 KB.
bool ScanForFrame(std::int32_t from) {
    char* const storage = g_response.storage;
    const char* const end = storage + g_response.byte_count;
    const char* next = storage + from;
    if (!g_response.stx_found) {
        const void* stx = std::memchr(next, kStx, static_cast<std::size_t>(end - next));
        if (stx == nullptr) return false;
        next = static_cast<const char*>(stx);
        g_response.stx_found = true;
        g_response.stx_offset = static_cast<std::int32_t>(next - storage);
        ++next;
    }
    const void* etx = std::memchr(next, kEtx, static_cast<std::size_t>(end - next));
    if (etx == nullptr) return false;
    g_response.etx_offset = static_cast<std::int32_t>(static_cast<const char*>(etx) - storage);
    storage[g_response.etx_offset] = '\0';
    return true;
}

// One round of wait, count, grow, receive and scan.
ResultCode ReadOnce(bool* complete) {
    const platform::SocketOps& sockets = platform::Sockets();
    switch (sockets.wait_readable(ConnectionSocket(), ResponseTimeoutSeconds())) {
        case platform::WaitResult::kFailed: return RC_SOCKET_ERROR;
        case platform::WaitResult::kTimeout: return RC_TIMEOUT;
        case platform::WaitResult::kReadable: break;
    }
    const std::int32_t waiting = sockets.bytes_waiting(ConnectionSocket());
    if (waiting < 0) return RC_SOCKET_ERROR;
    if (waiting == 0) {
        CloseConnection();
        return RC_SOCKET_ERROR;
    }
    if (waiting > kResponseLimit - g_response.byte_count) {
        DropStorage();
        return RC_RESPONSE_TOO_LARGE;
    }
    const std::int32_t held = g_response.byte_count;
    void* grown = mem::Resize(g_response.storage, static_cast<std::size_t>(held + waiting));
    if (grown == nullptr) {
        DropStorage();
        return RC_OUT_OF_MEMORY;
    }
    g_response.storage = static_cast<char*>(grown);
    const ResultCode received = ReceiveExactly(waiting);
    if (received != RC_OK) return received;
    *complete = ScanForFrame(held);
    return RC_OK;
}

}  // namespace

std::int32_t PayloadLength() {
    if (g_response.storage == nullptr || g_response.etx_offset <= g_response.stx_offset) return 0;
    return g_response.etx_offset - g_response.stx_offset - 1;
}

ResultCode GetPayload(const char** text, std::int32_t* length) {
    if (text == nullptr || length == nullptr) return RC_BAD_PARAMETER;
    *text = nullptr;
    *length = PayloadLength();
    if (*length > 0) *text = g_response.storage + g_response.stx_offset + 1;
    return RC_OK;
}

void ReleaseResponseBuffer() { DropStorage(); }

}  // namespace halvik::transport

using namespace halvik;

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_SendCmd(const char* text, int32_t length) {
    if (length < 0 || (text == nullptr && length > 0)) return RC_BAD_PARAMETER;
    // STX or ETX would end the frame early and let host text start another.
    if (length > 0 && transport::HasIllegalByte(text, length)) return RC_ILLEGAL_CHARACTER;
    if (!transport::IsConnected()) return RC_NOT_CONNECTED;
    if (length > 0x7fffffff - 2) return RC_BAD_PARAMETER;
    const std::int32_t frame_length = length + 2;
    auto* frame = static_cast<char*>(mem::Allocate(static_cast<std::size_t>(frame_length)));
    if (frame == nullptr) return RC_OUT_OF_MEMORY;
    frame[0] = transport::kStx;
    if (length > 0) std::memcpy(frame + 1, text, static_cast<std::size_t>(length));
    frame[frame_length - 1] = transport::kEtx;
    const ResultCode result = transport::SendAll(frame, frame_length);
    mem::Release(frame);
    return result;
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_WaitCmdResp(int32_t* length) {
    transport::ForgetReply();
    if (!transport::IsConnected()) return RC_NOT_CONNECTED;
    bool complete = false;
    while (!complete) {
        const ResultCode result = transport::ReadOnce(&complete);
        if (result != RC_OK) return result;
    }
    if (length != nullptr) *length = transport::PayloadLength();
    return RC_OK;
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_RespLen(void) {
    return transport::PayloadLength();
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_Response(char* buffer, int32_t count,
                                                               int32_t* length) {
    if (count < 0 || buffer == nullptr || length == nullptr) return RC_BAD_PARAMETER;
    *length = 0;
    if (count == 0) return RC_OK;
    const std::int32_t payload_length = transport::PayloadLength();
    if (payload_length == 0) return RC_OK;
    const char* payload = nullptr;
    std::int32_t ignored = 0;
    transport::GetPayload(&payload, &ignored);
    *length = BoundedCopy(payload, buffer, count < payload_length ? count : payload_length);
    return RC_OK;
}
