#pragma once
// The process's own memory.

namespace base {

// Hands the memory this process has freed back to the system where the C
// library keeps it (glibc keeps a heap per thread, and what a thread that
// has ended freed stays in its heap). Does nothing where there is no such
// call.
void releaseFreedMemory();

}  // namespace base
