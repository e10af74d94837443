// Typed heap: records are allocated zero-filled under a type name, and freeing clears
// the caller's pointer. The live count per type name lets a test see a record leak or
// a reused record.
#pragma once

#include <cstddef>

namespace heap_detail {
void count(const char* type, int delta);
}

// Number of records of `type` currently allocated.
size_t heap_live(const char* type);

template <class T>
T* heap_new(const char* type) {
  heap_detail::count(type, +1);
  return new T{};  // value-initialised: every member zero
}

template <class T>
void heap_delete(T** record, const char* type) {
  if (record == nullptr || *record == nullptr) {
    return;
  }
  delete *record;
  *record = nullptr;
  heap_detail::count(type, -1);
}
