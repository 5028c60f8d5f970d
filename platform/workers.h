// platform/workers.h — a few process-wide helper threads for CPU-bound work that one task
// splits into independent pieces, such as compressing the blocks of a table.
//
// ParallelFor(n, fn) calls fn(i) once for every i in [0, n) and returns when every call
// has returned. The calling thread works through the pieces itself, and helpers that are
// idle at that moment join in; pieces are taken from a shared counter, so on a busy machine
// (or one with a single core) the caller simply does them all. Calls for different i may
// run at the same time on different threads; fn must not throw.
//
// Example:
//   std::vector<Bytes> out(blocks.size());
//   platform::ParallelFor(blocks.size(), [&](size_t i) { out[i] = compress(blocks[i]); });
//
// The helpers start with the first call that has more than one piece and live as long as
// the process.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

void ParallelFor(size_t n, const std::function<void(size_t)>& fn);

// How many helper threads ParallelFor may use beside the caller: one fewer than the
// machine's hardware threads, at most 7.
size_t ParallelHelpers();

}  // namespace platform
