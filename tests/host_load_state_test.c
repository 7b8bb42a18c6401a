/*
 * Loading and unloading the library leave the process as they found it:
 * no signal disposition or blocked signal changes, no thread starts, the
 * floating-point environment (x87 and SSE rounding, exception masks and
 * flags, flush-to-zero and denormals-are-zero) stays as the host set it,
 * and errno survives. A constructor or destructor of the library's own, or
 * one pulled in with it, would show here. Usage: host_load_state_test LIB
 *
 * The host's environment is deliberately not the default one around
 * dlopen and dlclose, so that code resetting it to the default is caught.
 * The entry point itself runs in the default environment, where its
 * result is known. glibc keeps errno across a successful dlopen and
 * dlclose, so any change of it comes from the library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fenv.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#define MXCSR_DAZ 0x0040u
#define MXCSR_FTZ 0x8000u
#define MXCSR_FLAGS 0x003fu
#define ERRNO_SENTINEL 0x51ab

typedef void neighbours_2d_fn(double *, double *, const double *, const double *,
                              const int32_t *, const int32_t *, const double *,
                              const int32_t *, const int32_t *);

struct disposition {
    int queried; /* sigaction's result: glibc refuses its own signals */
    uintptr_t handler; /* sa_handler or sa_sigaction, by its address */
    int flags;
    unsigned char mask[NSIG];
};

struct process_state {
    struct disposition signals[NSIG];
    int actions; /* how many sigaction could report */
    unsigned char blocked[NSIG];
    long threads;
    int rounding;
    int raised;
    int trapped;
#if defined(__SSE__)
    unsigned mxcsr;
    unsigned short x87_control;
#endif
};

static int failures = 0;

static long thread_count(void)
{
    char line[256];
    long threads = -1;
    FILE *status = fopen("/proc/self/status", "r");
    if (status == NULL) return -1;
    while (fgets(line, sizeof line, status) != NULL)
        if (strncmp(line, "Threads:", 8) == 0) threads = strtol(line + 8, NULL, 10);
    fclose(status);
    return threads;
}

static void record(struct process_state *s)
{
    sigset_t blocked;
#if defined(__SSE__)
    fenv_t env;
#endif
    int sig, member;

    memset(s, 0, sizeof *s);
    for (sig = 1; sig < NSIG; ++sig) {
        struct sigaction action;
        struct disposition *d = &s->signals[sig];
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        memset(&action, 0, sizeof action);
        d->queried = sigaction(sig, NULL, &action);
        if (d->queried != 0) continue;
        ++s->actions;
        if (action.sa_flags & SA_SIGINFO)
            memcpy(&d->handler, &action.sa_sigaction, sizeof d->handler);
        else
            memcpy(&d->handler, &action.sa_handler, sizeof d->handler);
        d->flags = action.sa_flags;
        for (member = 1; member < NSIG; ++member)
            d->mask[member] = (unsigned char)(sigismember(&action.sa_mask, member) == 1);
    }
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    for (sig = 1; sig < NSIG; ++sig) s->blocked[sig] = (unsigned char)(sigismember(&blocked, sig) == 1);
    s->threads = thread_count();
    s->rounding = fegetround();
    s->raised = fetestexcept(FE_ALL_EXCEPT);
    s->trapped = fegetexcept();
#if defined(__SSE__)
    s->mxcsr = _mm_getcsr() & ~MXCSR_FLAGS; /* the flags are in `raised` */
    fegetenv(&env);
    s->x87_control = env.__control_word;
#endif
}

/* Reports every difference between two states. */
static void compare(const struct process_state *before, const struct process_state *after,
                    const char *when)
{
    int sig, member;
    for (sig = 1; sig < NSIG; ++sig) {
        const struct disposition *b = &before->signals[sig], *a = &after->signals[sig];
        if (b->queried != a->queried || b->handler != a->handler || b->flags != a->flags ||
            memcmp(b->mask, a->mask, sizeof b->mask) != 0) {
            fprintf(stderr, "FAILED: %s: the action of signal %d (%s) changed:"
                    " handler %#lx -> %#lx, flags %#x -> %#x, mask", when, sig, strsignal(sig),
                    (unsigned long)b->handler, (unsigned long)a->handler, (unsigned)b->flags, (unsigned)a->flags);
            for (member = 1; member < NSIG; ++member)
                if (b->mask[member] != a->mask[member])
                    fprintf(stderr, " %c%d", a->mask[member] ? '+' : '-', member);
            fprintf(stderr, "\n");
            ++failures;
        }
        if (before->blocked[sig] != after->blocked[sig]) {
            fprintf(stderr, "FAILED: %s: signal %d is %s blocked\n", when, sig,
                    after->blocked[sig] ? "now" : "no longer");
            ++failures;
        }
    }
#define SAME(field, format)                                                                  \
    if (before->field != after->field) {                                                     \
        fprintf(stderr, "FAILED: %s: " #field " changed from " format " to " format "\n", when, \
                before->field, after->field);                                                \
        ++failures;                                                                          \
    }
    SAME(threads, "%ld")
    SAME(rounding, "%#x")
    SAME(raised, "%#x")
    SAME(trapped, "%#x")
#if defined(__SSE__)
    SAME(mxcsr, "%#x")
    SAME(x87_control, "%#x")
#endif
#undef SAME
}

/* Upward rounding, division by zero trapping, the inexact flag raised,
 * subnormals flushed in and out. */
static void enter_host_environment(void)
{
    feclearexcept(FE_ALL_EXCEPT);
    fesetround(FE_UPWARD);
    feraiseexcept(FE_INEXACT);
    feenableexcept(FE_DIVBYZERO);
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | MXCSR_DAZ | MXCSR_FTZ);
#endif
}

static void check_errno(const char *when)
{
    if (errno != ERRNO_SENTINEL) {
        fprintf(stderr, "FAILED: %s: errno changed from %d to %d (%s)\n", when, ERRNO_SENTINEL,
                errno, strerror(errno));
        ++failures;
    }
}

/* One location at (0, 0), candidates at distances 1 and 2: the nearest is
 * candidate 1 at distance 1. */
static void call_entry_point(void *library)
{
    const double candidates[] = {1, 2, 0, 0};
    const double location[] = {0, 0};
    const int32_t nc = 2, nl = 1, k = 2, cross_set = 1;
    const double min_dist = 0;
    double ids[2] = {0, 0}, dists[1] = {0};
    neighbours_2d_fn *neighbours;
    void *symbol = dlsym(library, "getNeighbours_2d");
    if (symbol == NULL) {
        fprintf(stderr, "FAILED: getNeighbours_2d not found: %s\n", dlerror());
        ++failures;
        return;
    }
    memcpy(&neighbours, &symbol, sizeof neighbours);
    neighbours(ids, dists, candidates, location, &nc, &nl, &min_dist, &k, &cross_set);
    if (ids[0] != 1 || ids[1] != 1 || dists[0] != 1) {
        fprintf(stderr, "FAILED: getNeighbours_2d gave ids %g %g, distance %g\n", ids[0], ids[1],
                dists[0]);
        ++failures;
    }
}

int main(int argc, char **argv)
{
    struct process_state before, after;
    void *library;

    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }

    enter_host_environment();
    record(&before);
    errno = ERRNO_SENTINEL;
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    check_errno("dlopen");
    record(&after);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    compare(&before, &after, "dlopen");

    /* A call changes no setting either; the flags it raises are its
     * arithmetic's and are not compared. */
    fesetenv(FE_DFL_ENV);
    record(&before);
    call_entry_point(library);
    record(&after);
    after.raised = before.raised;
    compare(&before, &after, "getNeighbours_2d");

    enter_host_environment();
    record(&before);
    errno = ERRNO_SENTINEL;
    if (dlclose(library) != 0) {
        fprintf(stderr, "FAILED: dlclose: %s\n", dlerror());
        ++failures;
    }
    check_errno("dlclose");
    record(&after);
    compare(&before, &after, "dlclose");
    fesetenv(FE_DFL_ENV);

    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("host_load_state_test: %d signal actions, the signal mask, %ld thread(s), the "
           "floating-point environment and errno unchanged by dlopen, a call and dlclose\n",
           before.actions, before.threads);
    return 0;
}
