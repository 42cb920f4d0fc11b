// threads.h - per-case work on several threads: the work is cut into chunks of cases, which
// worker threads take in turn, in waves; the calling (R) thread polls for interrupts between
// waves only, and no worker calls R. A chunk writes only its own outputs, so results are the
// same whatever the number of threads (settings.threads, state.h).
#ifndef QX_FRAME_THREADS_H
#define QX_FRAME_THREADS_H

#include <atomic>
#include <system_error>
#include <thread>
#include "host.h"
#include "../state/state.h"

namespace qx {

// Cases per chunk of the threaded loops: a multiple of eight, so that the four-lane loops'
// blocks and pairs of blocks never straddle two chunks.
constexpr int chunk_cases = 1024;

// Runs work(c, slot) for the chunks c = 0..chunks-1 on up to settings.threads threads, slot
// being the running thread's number (0..threads-1, for scratch of its own); `cost` counts the
// operations of one chunk, by which the waves poll for an interrupt. A worker that cannot be
// started leaves its chunks to the calling thread.
template <class Work> void run_chunks(int chunks, long cost, Work work) {
    const int threads = settings.threads < 1 ? 1 : settings.threads;
    const int wave = threads * 8;
    long polled = 0;
    for (int first = 0; first < chunks; first += wave) {
        const int last = first + wave < chunks ? first + wave : chunks;
        {  // the workers live and end within this block, before R is polled
            std::atomic<int> next(first);
            auto drain = [&](int slot) {
                for (int c = next++; c < last; c = next++) work(c, slot);
            };
            std::thread pool[64];
            int started = 0;
            for (int t = 1; t < threads && t < 64; t++) {
                try {
                    pool[started] = std::thread(drain, t);
                    started++;
                } catch (const std::system_error &) {
                    break;
                }
            }
            drain(0);
            for (int t = 0; t < started; t++) pool[t].join();
        }
        poll_interrupt_every(polled, cost * (last - first));
    }
}

}  // namespace qx

#endif
