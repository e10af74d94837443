/*
 * Keeps a count per type name, with one mutex around each access so that several threads may
 * allocate and free records.
 */
#include "Heap.h"

#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex& heap_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, size_t>& heap_counts() {
  static std::map<std::string, size_t> counts;
  return counts;
}
}  // namespace

namespace heap_detail {
void count(const char* type, int delta) {
  std::lock_guard<std::mutex> lock(heap_mutex());
  // A new name starts at 0. A delta of -1 wraps to the largest size_t, and the unsigned sum wraps
  // back: 3 becomes 2.
  heap_counts()[type] += static_cast<size_t>(delta);
}
}  // namespace heap_detail

size_t heap_live(const char* type) {
  std::lock_guard<std::mutex> lock(heap_mutex());
  auto it = heap_counts().find(type);
  return it == heap_counts().end() ? 0 : it->second;
}
