#include "Corvel/Utils/PerThread.hpp"

#include <pthread.h>

namespace corvel::detail {

namespace {

// The newest entry of this thread; a plain pointer, so it needs no registration either.
thread_local PerThreadEntry* newest = nullptr;

// An entry made while these are destroyed starts a list of its own, which the thread library
// hands over in a further round.
void destroyEntries(void* first) {
  newest = nullptr;
  for (auto* e = static_cast<PerThreadEntry*>(first); e;) {
    PerThreadEntry* next = e->next;
    e->destroy(e);
    e = next;
  }
}

// Created once; the thread library keeps the first keys of every thread in the thread itself.
pthread_key_t entriesKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    if (pthread_key_create(&k, destroyEntries) != 0) throw std::bad_alloc();
    return k;
  }();
  return key;
}

}  // namespace

void keepForThisThread(PerThreadEntry* entry) {
  pthread_key_t key{};
  try {
    key = entriesKey();
  } catch (...) {
    entry->destroy(entry);
    throw;
  }
  entry->next = newest;
  // The value is what the key's destructor gets when the thread ends: the newest entry.
  if (pthread_setspecific(key, entry) != 0) {
    entry->destroy(entry);
    throw std::bad_alloc();
  }
  newest = entry;
}

}  // namespace corvel::detail
