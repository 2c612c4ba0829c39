#pragma once

// The few socket calls the raw test client makes, over Winsock or the POSIX API. A socket is
// held as a number: -1 when there is none.

#include <cstddef>
#include <cstdint>

namespace dokel::testing {

// A TCP connection to 127.0.0.1:port whose reads and writes give up after a generous safety
// time-out; -1 when it cannot be made.
std::intptr_t connectLoopback(int port);
void closeSocket(std::intptr_t socket);
// Ends what this side sends; reading goes on.
void shutdownSending(std::intptr_t socket);
// As send/recv: the count of bytes moved, 0 at the end of the stream, negative on an error.
long sendSome(std::intptr_t socket, const char* data, std::size_t n);
long receiveSome(std::intptr_t socket, char* data, std::size_t n);
// Waits up to timeoutMs for bytes (or the end of the stream) to read: false when none came.
bool waitReadable(std::intptr_t socket, int timeoutMs);
// What the last failed call meant.
bool lastCallInterrupted();
bool lastCallWasReset();

}  // namespace dokel::testing
