// The process's global operator new and delete (support/global_new.cpp).
//
// They replace the C++ library's own in the whole process, not in this program's code alone:
// the executable exports them, so every C++ library it loads allocates through them, the web
// engine, its script engine, ICU and the toolkit's C++ parts among them. Every replaceable
// form is defined (single and array, throwing and nothrow, aligned, sized), so no form falls
// back to an allocator of its own, a sanitizer's included, and each delete matches every new.
//
// A block under kLargeBlock comes from the C library's heap, as from the standard operators.
// A larger one is a large block (support/secret.hpp): a mapping of its own, advised for huge
// pages. That is for the program's own buffers, whose largest (the text of a space as it is
// read, opened, sealed and handed to the transport) are std::string and bytes the program
// writes whole at once, but every library in the process gets it too:
// - a fault in such a block may wait while the kernel gathers a huge page;
// - the block's mapping is rounded up to whole 2 MiB pages (but see secret.hpp), of which
//   only the pages written take memory;
// - free() and realloc() take such a block as they take the C library's own mapped blocks,
//   so a library that mixes them with operator new works as it does without this file.
//
// Builds with AddressSanitizer keep its allocator, which has to see every block it checks
// (its leak checker finds pointers only in the blocks it knows): there this file defines
// nothing and large blocks come from the heap.
#pragma once

namespace tolvasse {

// True where operator new hands out large blocks (not in AddressSanitizer builds).
bool large_blocks_from_new() noexcept;

}  // namespace tolvasse
