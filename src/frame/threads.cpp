// threads.cpp - the pool of worker threads behind run_chunk_routine (threads.h). Workers are
// started when a call first asks for more threads than the pool has and then wait for jobs;
// a job is one wave of chunks, handed out through an atomic counter to the calling thread and
// the workers alike. The pool lives on the heap and is never destroyed while its workers run:
// the package's unload stops and joins them. Waves follow one another closely within a call,
// so a thread that waits spins a little (some 10^4 cycles) before it sleeps. A process forked from R (parallel's workers)
// inherits the pool's memory but not its threads, so a pool records the process it belongs to
// and a forked child starts a pool of its own.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif
#if defined(__x86_64__)
#include <emmintrin.h>
#endif
#include "host.h"
#include "threads.h"

namespace qx {

namespace {

constexpr int max_threads = 256;

long process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
}

// One wave: chunks first..last-1 of routine, taken in turn by the threads of slots below
// `threads`.
struct Wave {
    ChunkRoutine routine;
    void *context;
    std::atomic<int> next;
    int last, threads;
};

// Spins up to some 10^4 cycles until ready() holds; returns whether it does.
template <class Ready> bool spin_until(Ready ready) {
    for (int k = 0; k < 4096; k++) {
        if (ready()) return true;
#if defined(__x86_64__)
        _mm_pause();
#endif
    }
    return ready();
}

void drain(Wave *wave, int slot) {
    for (int c = wave->next++; c < wave->last; c = wave->next++)
        wave->routine(wave->context, c, slot);
}

// Invariant: workers[0..started-1] run worker_loop with slots 1..started; `pending` counts
// the workers of the current wave that have not finished it; `posted` follows `generation`,
// the number of waves posted, for the threads that spin.
struct Pool {
    std::mutex lock;
    std::condition_variable wake, done;
    long generation = 0, owner = 0;
    std::atomic<long> posted{0};
    std::atomic<int> pending{0};
    int started = 0, threads = 1;  // threads: of the current wave
    bool stopping = false;
    Wave *wave = nullptr;
    std::thread *workers[max_threads];
};

Pool *pool = nullptr;

void worker_loop(Pool *p, int slot) {
    long seen = 0;
    for (;;) {
        Wave *wave;
        spin_until([&] { return p->posted.load(std::memory_order_acquire) != seen; });
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->wake.wait(hold, [&] { return p->stopping || p->generation != seen; });
            if (p->stopping) return;
            seen = p->generation;
            if (slot >= p->threads) continue;
            wave = p->wave;
        }
        drain(wave, slot);
        if (p->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
        std::lock_guard<std::mutex> hold(p->lock);
        p->done.notify_one();
    }
}

// The pool of this process with at least threads - 1 workers where they can be started;
// returns the number of threads a wave can run on.
int hold_pool(int threads) {
    if (pool && pool->owner != process_id()) pool = nullptr;  // a forked child's copy
    if (!pool) {
        pool = new (std::nothrow) Pool;
        if (!pool) return 1;
        pool->owner = process_id();
    }
    if (threads > max_threads) threads = max_threads;
    while (pool->started < threads - 1) {
        std::thread *t = new (std::nothrow) std::thread;
        if (!t) break;
        try {
            *t = std::thread(worker_loop, pool, pool->started + 1);
        } catch (const std::system_error &) {
            delete t;
            break;
        }
        pool->workers[pool->started++] = t;
    }
    return pool->started + 1 < threads ? pool->started + 1 : threads;
}

// One wave on the pool's workers and the calling thread.
void run_wave(Wave *wave) {
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->wave = wave;
        pool->pending = wave->threads - 1;
        pool->threads = wave->threads;
        pool->generation++;
        pool->posted.store(pool->generation, std::memory_order_release);
    }
    pool->wake.notify_all();
    drain(wave, 0);
    if (spin_until([] { return pool->pending.load(std::memory_order_acquire) == 0; })) return;
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->done.wait(hold, [] { return pool->pending.load(std::memory_order_acquire) == 0; });
}

}  // namespace

void run_chunk_routine(int chunks, long cost, ChunkRoutine routine, void *context) {
    const int threads = chunks > 1 && thread_count() > 1 ? hold_pool(thread_count()) : 1;
    // waves of 32 chunks per thread: the threads' shares differ by at most a chunk of 32
    const int size = threads * 32;
    long polled = 0;
    for (int first = 0; first < chunks; first += size) {
        Wave wave;
        wave.routine = routine;
        wave.context = context;
        wave.next = first;
        wave.last = first + size < chunks ? first + size : chunks;
        wave.threads = threads;
        if (threads > 1) run_wave(&wave);
        else drain(&wave, 0);
        poll_interrupt_every(polled, cost * (wave.last - first));
    }
}

void stop_threads() {
    if (!pool || pool->owner != process_id()) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
    }
    pool->wake.notify_all();
    for (int t = 0; t < pool->started; t++) {
        pool->workers[t]->join();
        delete pool->workers[t];
    }
    delete pool;
    pool = nullptr;
}

}  // namespace qx
