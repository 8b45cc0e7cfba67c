// What a thread keeps for itself (scratch buffers, memos) without the C library's registration of
// a thread_local destructor: that registration allocates on the thread's first touch of the
// object and aborts the process when the allocation fails, so under a tight memory limit a worker
// would end the run with an abort instead of an error. Bound to a thread_local reference, which
// needs no registration, the object is allocated here (a failure is std::bad_alloc, which the
// worker pool hands to the caller like any other failure of a task) and destroyed when its thread
// ends, through one key of the thread library, which needs no allocation per thread:
//   thread_local std::vector<size_t>& seen = perThread<std::vector<size_t>>();
// Only inside a function: there a failed first pass is made again at the next one, while a
// thread_local of a namespace or class whose initializer throws is left unbound for good.
// Objects of one thread are destroyed in the reverse order of their making, after the thread's
// ordinary thread_local objects. The main thread's are never destroyed: the process ends first.
#pragma once

#include <new>
#include <utility>

namespace corvel {

namespace detail {
struct PerThreadEntry {
  PerThreadEntry* next = nullptr;
  void (*destroy)(PerThreadEntry*) = nullptr;
};
// Links the entry to the calling thread's list; throws std::bad_alloc (destroying the entry first)
// when the thread library cannot keep the list.
void keepForThisThread(PerThreadEntry* entry);
}  // namespace detail

// A new T made from `args`, owned by the calling thread.
template <class T, class... Args>
T& perThread(Args&&... args) {
  struct Held : detail::PerThreadEntry {
    T value;
    explicit Held(Args&&... a) : value(std::forward<Args>(a)...) {}
  };
  Held* held = new Held(std::forward<Args>(args)...);
  held->destroy = [](detail::PerThreadEntry* e) { delete static_cast<Held*>(e); };
  detail::keepForThisThread(held);
  return held->value;
}

}  // namespace corvel
