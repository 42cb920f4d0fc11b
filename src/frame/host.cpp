// host.cpp - the single fatal-error path and console output, over R's error and print services.
// The message is copied into a bounded buffer and handed to Rf_error as data ("%s"), so no
// text from a caller is ever read as a format.
#include <cstdarg>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <R.h>
#include <Rinternals.h>
#include <Rinterface.h>
#include "host.h"

namespace qx {

CoreSettings settings;
void (*release_call_work)() = nullptr;

void fatal_error(const char *message) {
    char text[128];
    std::snprintf(text, sizeof text, "%s\n", message);
    if (release_call_work) release_call_work();
    Rf_error("%s", text);
}

namespace {

void check_interrupt(void *) {
    R_CheckUserInterrupt();
}

}  // namespace

// R_ToplevelExec runs the check in a context of its own: an interrupt ends that context
// instead of jumping out of this call, so the work storage can be released first.
void poll_interrupt() {
    if (R_ToplevelExec(check_interrupt, nullptr)) return;
    if (release_call_work) release_call_work();
    Rf_onintr();
}

void poll_interrupt_every(long &work, long step) {
    work += step;
    if (work < 100000) return;
    work = 0;
    poll_interrupt();
}

void flush_console() {
    R_FlushConsole();
}

void trace_line(bool flush, const char *format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Rprintf("%s", text);
    if (flush) flush_console();
}

// Measured on linear fits (p = 2 to 30): below some 10^6 cases the collection (0.15-0.2 s with
// the survival package attached, 40 times a linear fit on 228 cases) gave back nothing the
// session's own collections had not, while from 2 x 10^6 cases it lowered the peak by a fifth.
constexpr long collect_from_cases = 1000000;

void return_free_memory(long cases) {
    if (cases < collect_from_cases) return;
    R_gc();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace qx
