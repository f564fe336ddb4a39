// Marks for the constant-time check, which runs the engine under valgrind with its secrets marked
// undefined, so that any branch or address that depends on one is reported. Outside valgrind a
// mark is a few instructions that do nothing.
#pragma once

#include <span>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif

namespace qmt {

// States that a value computed from secrets is public from here on. Each use says why it is.
template <class T, std::size_t Extent>
void declassify([[maybe_unused]] std::span<T, Extent> values) {
#ifdef VALGRIND_MAKE_MEM_DEFINED
  VALGRIND_MAKE_MEM_DEFINED(values.data(), values.size_bytes());
#endif
}

}  // namespace qmt
