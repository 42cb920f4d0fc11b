// host.h - the services of the R interpreter that the core uses, behind one error path.
#ifndef QX_FRAME_HOST_H
#define QX_FRAME_HOST_H

namespace qx {

// ---- settings of the R interface's calls -------------------------------------------------
// The kernel builds, narrowest first: the plain one, four lanes with fused multiply-adds
// (AVX2), eight lanes (AVX-512).
enum KernelBuild { BUILD_PLAIN = 0, BUILD_AVX2 = 1, BUILD_AVX512 = 2 };

struct CoreSettings {
    int threads = 1;  // threads for per-case work (qx_set_threads), at least 1
    int widest_build = BUILD_AVX512;  // the widest kernel build taken where the processor
                                      // runs it (qx_kernel_build)
    int param_blocked = 0;  // event-time networks take the blocked path (qx_param_blocked)
    double requested = 0.0;  // bytes requested from R's allocator since the count was taken
                             // (qx_allocated), the measure the R side's memory estimate meets
};
extern CoreSettings settings;

// The release of the current call's work storage that the error and interrupt paths run, set
// once when the package is loaded (release_work of src/state); null before.
extern void (*release_call_work)();

// Releases the work storage of the current call and raises the R error "message\n".
// Never returns.
[[noreturn]] void fatal_error(const char *message);

// Polls R for a pending user interrupt (Ctrl-C) without leaving the call; on one, releases
// the work storage of the call and hands the interrupt back to R. Long loops call it.
void poll_interrupt();

// poll_interrupt once the operations counted into `work` since the last poll pass a budget of
// some 10^5: a loop adds the operation count of each step to its own counter, so that polling
// costs a negligible share of the loop however large or small its steps are.
void poll_interrupt_every(long &work, long step);

// Flushes the R console (R_FlushConsole): the host's own flush, which reaches the console of
// every front end (terminal, RStudio, Rgui), where a flush of the C runtime's stdout does not.
void flush_console();

// One trace line on the R console, then (when flush is set) a flush of the console.
void trace_line(bool flush, const char *format, ...);

// Collects R's garbage and, where the C library can, gives the free memory of the heap back to
// the system, before a store of `cases` cases is built: from a million cases on, so that the
// copies R made and dropped on the way (model frame, design, per-case vectors) do not stay
// resident beside it; for fewer the collection would cost more than the fit.
void return_free_memory(long cases);

}  // namespace qx

#endif
