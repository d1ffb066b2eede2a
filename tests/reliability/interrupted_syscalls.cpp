// Defined in the test program, these calls stand before the C library's
// own for every caller in it; the real ones are found behind them.
#include "interrupted_syscalls.h"

#if defined(_WIN32)

namespace halvik::testing::interrupts {
bool Available() { return false; }
void Arm() {}
void Disarm() {}
int Delivered() { return 0; }
}  // namespace halvik::testing::interrupts

#else

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace halvik::testing::interrupts {
namespace {

// Each call has a bit of its own, so one unsigned can hold the set already interrupted: socket and
// poll together give 1 | 4 = 5.
enum Call : unsigned { kSocket = 1, kConnect = 2, kPoll = 4, kSend = 8, kReceive = 16 };

thread_local bool t_armed = false;
thread_local unsigned t_interrupted = 0;  // the calls interrupted since Arm
thread_local int t_delivered = 0;

}  // namespace

bool Available() { return true; }

void Arm() {
    t_armed = true;
    t_interrupted = 0;
    t_delivered = 0;
}

// Leaves the count alone, so Delivered can still be read after disarming; only Arm sets it back to
// 0.
void Disarm() { t_armed = false; }
int Delivered() { return t_delivered; }

// True (errno EINTR) when this call is to be interrupted now.
static bool Interrupt(unsigned call) {
    // With t_interrupted at 5, a second poll gives 5 & 4 = 4 and goes through, while a first send
    // gives 5 & 8 = 0 and is interrupted.
    if (!t_armed || (t_interrupted & call) != 0) return false;
    t_interrupted |= call;
    ++t_delivered;
    errno = EINTR;
    return true;
}

template <typename Function>
static Function Real(const char* name) {
    // RTLD_NEXT searches the objects after this one. A search from the start would find the
    // definitions below again, and they would call themselves without end.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace halvik::testing::interrupts

using halvik::testing::interrupts::Interrupt;
using halvik::testing::interrupts::Real;
namespace calls = halvik::testing::interrupts;

extern "C" int socket(int domain, int type, int protocol) noexcept {
    // Looked up once, and ahead of Interrupt, so that nothing the lookup does to errno can
    // overwrite EINTR.
    static const auto real = Real<int (*)(int, int, int)>("socket");
    if (Interrupt(calls::kSocket)) return -1;
    return real(domain, type, protocol);
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t size) {
    static const auto real = Real<int (*)(int, const sockaddr*, socklen_t)>("connect");
    const int result = real(fd, address, size);
    // Only a connect that succeeded or is under way can be interrupted; a real failure keeps its
    // own errno. When Interrupt returns false it leaves errno alone, so EINPROGRESS still reaches
    // the caller.
    if (result != 0 && errno != EINPROGRESS) return result;
    return Interrupt(calls::kConnect) ? -1 : result;
}

extern "C" int poll(pollfd* entries, nfds_t count, int milliseconds) {
    static const auto real = Real<int (*)(pollfd*, nfds_t, int)>("poll");
    if (Interrupt(calls::kPoll)) return -1;
    return real(entries, count, milliseconds);
}

extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
    static const auto real = Real<ssize_t (*)(int, const void*, size_t, int)>("send");
    if (Interrupt(calls::kSend)) return -1;
    return real(fd, data, length, flags);
}

extern "C" ssize_t recv(int fd, void* data, size_t length, int flags) {
    static const auto real = Real<ssize_t (*)(int, void*, size_t, int)>("recv");
    if (Interrupt(calls::kReceive)) return -1;
    return real(fd, data, length, flags);
}

#endif
