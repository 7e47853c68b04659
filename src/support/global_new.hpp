// The process's global operator new and delete (support/global_new.cpp).
//
// They replace the C++ library's own in the whole process, not in this program's code alone:
// the executable exports them, so every C++ library loaded into it allocates through them, the
// web engine's side in this process, its script engine, ICU and the toolkit's C++ parts among
// them (the web engine's own processes are programs of their own and keep theirs). Every
// replaceable form is defined (single and array, throwing and nothrow, aligned, sized), so
// none falls back to another allocator, a sanitizer's included, and every delete takes what
// every new gave.
//
// A block under kLargeBlock comes from the C library's heap, as from the standard operators.
// A larger one is a large block (support/secret.hpp): a mapping of its own, advised for huge
// pages. That is for the program's own largest buffers, the text of a space as it is read,
// opened, sealed and handed to the transport: std::string from the page's script value to the
// reply, which only operator new reaches. Every other library gets the same:
// - a fault in such a block may wait while the kernel gathers a huge page;
// - its mapping is rounded up to whole 2 MiB pages (see secret.hpp), of which only the pages
//   written take memory;
// - free() and realloc() take such a block as they take the C library's own mapped blocks, so
//   a library that mixes them with operator new works as it does with the standard operators.
//
// Builds with AddressSanitizer keep its allocator, which has to see every block it checks
// (its leak checker finds pointers only in the blocks it knows): there this file defines
// nothing and large blocks come from the heap.
#pragma once

namespace tolvasse {

// True where operator new hands out large blocks (not in AddressSanitizer builds).
bool large_blocks_from_new() noexcept;

}  // namespace tolvasse
