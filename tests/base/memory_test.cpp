#include "base/memory.h"

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)

// Resident bytes of this process, from the kernel.
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(Memory, WhatAnEndedThreadFreedGoesBackToTheSystem) {
  // 32 MB in small blocks, freed by the thread that took them; the last
  // block stays, so the heap cannot shrink from its end on its own.
  void* last = nullptr;
  long touched = 0;
  std::thread([&] {
    std::vector<void*> blocks;
    blocks.reserve(8192);  // nothing freed before the blocks, to take their place
    for (int i = 0; i < 8192; ++i) {
      auto* block = static_cast<volatile char*>(std::malloc(4000));
      for (int at = 0; at < 4000; at += 512) block[at] = 1;  // resident
      blocks.push_back(const_cast<char*>(block));
    }
    last = std::malloc(64);
    touched = residentBytes();
    for (void* block : blocks) std::free(block);
  }).join();
  const long kept = residentBytes();
  ASSERT_GT(touched, 32L * 1000 * 1000) << "the blocks were not resident";
  base::releaseFreedMemory();
  EXPECT_LT(residentBytes(), kept - 16 * 1024 * 1024);
  std::free(last);
}

#else

TEST(Memory, WhatAnEndedThreadFreedGoesBackToTheSystem) {
  GTEST_SKIP() << "only glibc's own allocator keeps a heap per thread";
}

#endif

}  // namespace
