// threads.h - per-case work on several threads: the work is cut into chunks of cases, which
// the calling (R) thread and the workers of a pool that lives across calls take in turn, in
// waves; the calling thread polls for interrupts between waves only, when no worker runs, and
// no worker calls R. A chunk writes only its own outputs, so results are the same whatever
// the number of threads (settings.threads, host.h).
#ifndef QX_FRAME_THREADS_H
#define QX_FRAME_THREADS_H

#include "host.h"

namespace qx {

// Cases per chunk of the threaded loops: a multiple of eight, so that the four-lane loops'
// blocks and pairs of blocks never straddle two chunks.
constexpr int chunk_cases = 1024;

// The number of chunks of chunk_cases over count items.
inline int chunk_count(long count) {
    return static_cast<int>((count + chunk_cases - 1) / chunk_cases);
}

// The doubles to set aside per thread (or per chunk) for scratch of `count` doubles that the
// thread writes as it goes: whole cache lines of 64 bytes, so that in a block of the
// allocator family (which starts on a line) two threads' scratch never share a line (a
// shared line, written by both, moves between their cores at every write).
constexpr long thread_stride(long count) {
    return (count + 7) / 8 * 8;
}

// The threads a call runs on: settings.threads, at least 1.
inline int thread_count() {
    return settings.threads < 1 ? 1 : settings.threads;
}

// A chunked job as the pool runs it: run(context, c, slot) for chunk c on the thread of
// number slot.
typedef void (*ChunkRoutine)(void *context, int c, int slot);

// Runs routine(context, c, slot) for c = 0..chunks-1 on up to settings.threads threads, slot
// being the running thread's number (0, the calling thread, to threads-1), for scratch of its
// own; `cost` counts the operations of one chunk, by which the waves are sized and poll for an
// interrupt.
// Workers that cannot be started leave their share to the threads that run.
void run_chunk_routine(int chunks, long cost, ChunkRoutine routine, void *context);

// run_chunk_routine over work(c, slot).
template <class Work> void run_chunks(int chunks, long cost, Work work) {
    auto routine = [](void *context, int c, int slot) {
        (*static_cast<Work *>(context))(c, slot);
    };
    run_chunk_routine(chunks, cost, routine, &work);
}

// run_chunks over the chunks of chunk_cases items of 0..count-1: work(i0, i1, slot) for the
// items i0..i1-1 of each chunk; `cost` counts the operations of one item.
template <class Work> void run_item_chunks(long count, long cost, Work work) {
    run_chunks(chunk_count(count), cost * chunk_cases, [&](int c, int slot) {
        const long i0 = static_cast<long>(c) * chunk_cases;
        work(i0, i0 + chunk_cases < count ? i0 + chunk_cases : count, slot);
    });
}

// The largest of values[0..count-1] from -1e6 up, raised only by a larger value (so never by
// NaN): the chunk maxima of a threaded loop give the maximum of a loop in item order.
inline double largest(const double *values, int count) {
    double m = -1000000.0;
    for (int c = 0; c < count; c++)
        if (values[c] > m) m = values[c];
    return m;
}

// Ends the pool's workers (the package's unload).
void stop_threads();

}  // namespace qx

#endif
