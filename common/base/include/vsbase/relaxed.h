// Whole loads and stores of a field of a shared record that another thread
// reads or writes at the same time, where nothing else is ordered by them
// (a dump reading a block as it stands).
#pragma once

#include <atomic>

namespace vsbase {

template <typename T>
T load_relaxed(T& field) noexcept {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

template <typename T>
void store_relaxed(T& field, T value) noexcept {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace vsbase
