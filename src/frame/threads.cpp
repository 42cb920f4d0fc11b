// threads.cpp - the pool of worker threads behind run_chunk_routine (threads.h). Workers are
// started when a call first asks for more threads than the pool has and then wait for jobs;
// a job is one wave of chunks, handed out through an atomic ticket to the calling thread and
// the workers alike, and over once its chunks are done, whichever threads ran them. The pool
// lives on the heap and is never destroyed while its workers run: the package's unload stops
// and joins them. Waves follow one another closely within a call, so a thread that waits
// looks again for a while (a worker some 10 us, the calling thread longer), a worker then
// yielding the processor between looks, before it sleeps. A process forked from R (parallel's workers) inherits the pool's
// memory but not its threads, so a pool records the process it belongs to and a forked child
// starts a pool of its own.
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

// The wave being run: chunks first..last-1 of routine, for the threads of slots below
// `threads`, taken in runs of neighbouring chunks (run_of), so that two threads seldom write at
// once the ends of neighbouring chunks' outputs, which share a cache line. `ticket` holds the
// wave's number in its high 32 bits and the next chunk to take in its low ones, so that a
// thread can take a chunk only of the wave it joined: one that wakes late finds its wave's
// number gone and takes nothing. The caller waits for the
// chunks to be done, never for the workers, so a worker the system has not scheduled
// holds up no one (the oversubscribed case).
struct Wave {
    ChunkRoutine routine = nullptr;
    void *context = nullptr;
    long number = 0;
    int last = 0, threads = 1;
};

// Looks `pauses` times until ready() holds, a pause between looks (some 35 ns on this
// machine's processors), and then, with `yield`, looks again a few dozen times, giving the
// processor between looks to any other thread that wants it (an idle worker costs nothing on
// a busy machine); returns whether it holds. The calling thread does not yield: its work goes
// on as soon as its wave is done, and a yield can lose the processor for a whole time slice.
// The looks of a waiting worker, some 10 us, enough for the serial steps between the waves
// of one pass, and of the calling thread, some 140 us, enough for the last chunks of a wave.
constexpr int worker_pauses = 256, caller_pauses = 4096;

template <class Ready> bool spin_until(int pauses, bool yield, Ready ready) {
    for (int k = 0; k < pauses; k++) {
        if (ready()) return true;
#if defined(__x86_64__)
        _mm_pause();
#endif
    }
    if (yield)
        for (int k = 0; k < 64; k++) {
            if (ready()) return true;
            std::this_thread::yield();
        }
    return ready();
}

// Invariant: workers[0..started-1] run worker_loop with slots 1..started; `wave` describes
// the latest wave posted (its number is `posted`), `done` counts its chunks finished; a
// waiting caller sleeps on `finished` once it has spun.
struct Pool {
    std::mutex lock;
    std::condition_variable wake, finished;
    long owner = 0;
    std::atomic<long> posted{0};
    alignas(64) std::atomic<unsigned long long> ticket{0};
    alignas(64) std::atomic<int> done{0};
    int started = 0, total = 0;  // total: chunks of the current wave
    bool stopping = false;
    Wave wave;
    std::thread *workers[max_threads];
};

Pool *pool = nullptr;

// The chunks a thread takes at once when `left` chunks of a wave on `threads` remain: a
// quarter of an even share of them, so that the runs shorten as the wave nears its end and
// the threads finish together, and at most 16, so that a thread the system puts aside holds
// up little work.
int run_of(int left, int threads) {
    const int run = left / (4 * threads);
    return run < 1 ? 1 : run > 16 ? 16 : run;
}

unsigned long long ticket_of(long number, int chunk) {
    return (static_cast<unsigned long long>(number) << 32) | static_cast<unsigned>(chunk);
}

// Takes and runs the chunks of wave `w` (as joined by the thread of `slot`) until none is
// left or a later wave has replaced it; then counts the chunks it ran as done, waking the
// caller when they are the last.
void drain(Pool *p, const Wave &w, int slot) {
    const unsigned long long mine = static_cast<unsigned long long>(w.number) << 32;
    unsigned long long t = p->ticket.load(std::memory_order_acquire);
    int ran = 0;
    for (;;) {
        if ((t & ~0xffffffffULL) != mine || static_cast<int>(t & 0xffffffffULL) >= w.last)
            break;
        const int c0 = static_cast<int>(t & 0xffffffffULL);
        const int c1 = c0 + run_of(w.last - c0, w.threads);
        if (!p->ticket.compare_exchange_weak(t, t + (c1 - c0), std::memory_order_acq_rel))
            continue;
        for (int c = c0; c < c1; c++) w.routine(w.context, c, slot);
        ran += c1 - c0;
        t = p->ticket.load(std::memory_order_acquire);
    }
    if (ran == 0) return;
    if (p->done.fetch_add(ran, std::memory_order_acq_rel) + ran != p->total) return;
    std::lock_guard<std::mutex> hold(p->lock);
    p->finished.notify_one();
}

void worker_loop(Pool *p, int slot) {
    long seen = 0;
    for (;;) {
        Wave w;
        spin_until(worker_pauses, true, [&] { return p->posted.load(std::memory_order_acquire) != seen; });
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->wake.wait(hold, [&] { return p->stopping || p->wave.number != seen; });
            if (p->stopping) return;
            seen = p->wave.number;
            if (slot >= p->wave.threads) continue;
            w = p->wave;
        }
        drain(p, w, slot);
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

// Chunks first..last-1 of routine as one wave on the pool's workers and the calling thread,
// returning once every chunk is done.
void run_wave(ChunkRoutine routine, void *context, int first, int last, int threads) {
    Pool *p = pool;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->wave.routine = routine;
        p->wave.context = context;
        p->wave.number++;
        p->wave.last = last;
        p->wave.threads = threads;
        p->total = last - first;
        p->done.store(0, std::memory_order_relaxed);
        p->ticket.store(ticket_of(p->wave.number, first), std::memory_order_release);
        p->posted.store(p->wave.number, std::memory_order_release);
    }
    p->wake.notify_all();
    drain(p, p->wave, 0);
    auto all_done = [p] { return p->done.load(std::memory_order_acquire) == p->total; };
    if (spin_until(caller_pauses, false, all_done)) return;
    std::unique_lock<std::mutex> hold(p->lock);
    p->finished.wait(hold, all_done);
}

}  // namespace

void run_chunk_routine(int chunks, long cost, ChunkRoutine routine, void *context) {
    const int threads = chunks > 1 && thread_count() > 1 ? hold_pool(thread_count()) : 1;
    // waves of some 2^24 operations per thread (a few milliseconds, between two polls for an
    // interrupt), from 1 to 1024 chunks: few waves, so that few ends of a wave wait for a
    // thread the system has put aside; within a wave the threads' shares differ by at most a
    // run
    const long per_thread = cost > 0 ? (1L << 24) / cost : 1024;
    const int size =
        threads * static_cast<int>(per_thread < 1 ? 1 : per_thread > 1024 ? 1024 : per_thread);
    long polled = 0;
    for (int first = 0; first < chunks; first += size) {
        const int last = first + size < chunks ? first + size : chunks;
        if (threads > 1) run_wave(routine, context, first, last, threads);
        else
            for (int c = first; c < last; c++) routine(context, c, 0);
        poll_interrupt_every(polled, cost * (last - first));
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
