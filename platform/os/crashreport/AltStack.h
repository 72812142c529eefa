#pragma once

// Alternate signal stacks, so that the crash handler can still run on a thread whose
// own stack has overflowed. Every thread of the process made through pthread_create
// (QThread, std::thread, thread pools and the threads of libraries alike) gets one
// when it starts and gives it back when it ends; a thread that already has one keeps
// its own.
namespace crashreport {

// Gives the calling thread its alternate stack unless it has one. Threads made
// through pthread_create need not call it; the thread that sets up the reporter does.
void ensureAltStack();

} // namespace crashreport
