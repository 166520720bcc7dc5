// Destructors of thread_local objects on Windows, with GCC's emulated TLS:
// both the storage of thread_local objects and the list of their
// destructors are freed by destructors of winpthreads keys, which run in
// the order the keys were made. The storage's key is made at the first
// thread_local access, the list's at the first thread_local with a
// destructor, which comes after; so at a thread's end the storage was freed
// before the destructors ran on it, and the process crashed. Registering one
// destructor before main makes the list's key first.

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dsoHandle);

namespace morvane {
namespace {

void Nothing(void*) {}

struct ListKeyFirst {
  ListKeyFirst() { __cxa_thread_atexit(Nothing, nullptr, nullptr); }
};

__attribute__((init_priority(101))) ListKeyFirst listKeyFirst;

}  // namespace
}  // namespace morvane

// Named by the linker (-u) so that the static library's object is linked.
extern "C" const int morvane_thread_exit_order = 1;
