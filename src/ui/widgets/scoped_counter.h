#pragma once
// Gives back one count when the scope ends: the owner raises the counter
// (or sets it) as it makes the guard, and the guard lowers it by one however
// the scope is left.
class ScopedCounter {
 public:
  explicit ScopedCounter(int* counter) noexcept : m_counter(counter) {}
  ~ScopedCounter() { --*m_counter; }
  ScopedCounter(const ScopedCounter&) = delete;
  ScopedCounter& operator=(const ScopedCounter&) = delete;

 private:
  int* m_counter;
};
