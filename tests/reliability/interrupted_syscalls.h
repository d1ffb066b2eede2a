// System calls under the native socket operations, interrupted as a signal
// would interrupt them: while armed on a thread, each interruptible call
// (socket, connect, poll, send, recv) fails with EINTR the first time it is
// made, and goes through from then on. A connect is made first, as one cut
// short by a signal goes on in the background. Other threads, such as a
// test server's, are never touched.
#pragma once

namespace halvik::testing::interrupts {

// False where the platform's calls are not interrupted this way (Winsock).
bool Available();
// Arms the calling thread afresh; Disarm ends it.
void Arm();
void Disarm();
// Interruptions made since the last Arm.
int Delivered();

}  // namespace halvik::testing::interrupts
