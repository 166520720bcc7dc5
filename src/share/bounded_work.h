#pragma once
// Runs many small jobs on a bounded number of threads.

#include <cstddef>
#include <functional>

namespace morvane {

// Calls work(i) for every i below count, on at most limit threads at once,
// and returns when every call has returned. A thread that cannot start
// leaves its share to the others (and, failing every one, to the calling
// thread), so every index runs. work must not throw.
void ForEachBounded(std::size_t count, std::size_t limit,
                    const std::function<void(std::size_t)>& work);

}  // namespace morvane
