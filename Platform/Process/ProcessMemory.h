#pragma once
// How the program's heap gives memory back to the system.
namespace veviva::processmemory {

// Call first thing, before any thread starts. The program runs a handful of threads: a
// couple of heap arenas serve them, instead of one per thread each holding its own freed
// pages. Large blocks (images, backing buffers) are mapped on their own at any size, so
// freeing one unmaps it at once.
void tuneAllocator();

// Hands the heap's free pages back to the system, and lets go of the pages of font files
// that text drawn earlier left resident (unchanged file pages: read again when next needed).
// After a window and its content went, and now and then at rest (`restInterval`).
void returnFreed();
inline constexpr int restInterval = 30;  // seconds

}  // namespace veviva::processmemory
