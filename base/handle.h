#pragma once

#include <memory>

namespace qmt {

template <auto Release>
struct Releaser {
  void operator()(auto* handle) const noexcept { Release(handle); }
};

// Owns a C library's handle: `using Database = Handle<sqlite3, sqlite3_close>;`
template <class T, auto Release>
using Handle = std::unique_ptr<T, Releaser<Release>>;

}  // namespace qmt
