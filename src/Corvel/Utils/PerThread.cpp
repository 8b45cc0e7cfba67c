#include "Corvel/Utils/PerThread.hpp"

#include <pthread.h>

namespace corvel::detail {

namespace {

// The newest entry of this thread; a plain pointer, so it needs no registration either.
thread_local PerThreadEntry* newestEntry = nullptr;

// An entry made while these are destroyed starts a list of its own, which the thread library
// hands over in a further round.
void destroyThreadEntries(void* first) {
  newestEntry = nullptr;
  for (auto* e = static_cast<PerThreadEntry*>(first); e;) {
    PerThreadEntry* next = e->next;
    e->destroy(e);
    e = next;
  }
}

// Created once; the thread library keeps the first keys of every thread in the thread itself.
pthread_key_t perThreadKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    if (pthread_key_create(&k, destroyThreadEntries) != 0) throw std::bad_alloc();
    return k;
  }();
  return key;
}

}  // namespace

void keepForThisThread(PerThreadEntry* entry) {
  pthread_key_t key{};
  try {
    key = perThreadKey();
  } catch (...) {
    entry->destroy(entry);
    throw;
  }
  entry->next = newestEntry;
  // The value is what the key's destructor gets when the thread ends: the newestEntry entry.
  if (pthread_setspecific(key, entry) != 0) {
    entry->destroy(entry);
    throw std::bad_alloc();
  }
  newestEntry = entry;
}

}  // namespace corvel::detail
