/* python_bench_ref: the C side of the Python benchmark. Reads a signal the way
 * a C program does it, ddopen_, ddsignal_ (and ddtbase_) and ddclose_, ROUNDS
 * times, and prints the best time of one read in seconds.
 *
 *   python_bench_ref EXP DIAG SHOT SIGNAL SAMPLES ROUNDS MODE
 *
 * MODE reuse: one buffer, allocated and touched once, read into every round;
 *      fresh: a buffer allocated (and freed) in every round;
 *      time:  as reuse, and the signal's times as doubles through ddtbase_ into
 *             a buffer allocated in every round (the package returns the
 *             times in a new array).
 * Buffers are allocated as numpy allocates large arrays (page-aligned, on
 * transparent huge pages where the system offers them), so that both sides
 * of the benchmark write into the same kind of memory. */
#include <sfkit/read.h>

#include <sys/mman.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

static void *allocate(size_t bytes) {
    size_t size = (bytes + 4095) / 4096 * 4096;
    void *p = aligned_alloc(4096, size);
    if (p != NULL) madvise(p, size, MADV_HUGEPAGE);
    return p;
}

static float expected(long i) {
    return (float)(i % 100003) * 0.25f - 1000.f;
}

/* MODE call: the mean time of one ddsignal_ of the whole (small) signal on a
 * shotfile opened once; open: the mean time of ddopen_ + ddclose_. Each is
 * timed over ROUNDS calls in a row, best of five such runs. */
static int small_calls(const char *exp, const char *diag, int shot, const char *name, int n,
                       int rounds, int open_only) {
    float *buf = allocate(sizeof(float) * (size_t)n);
    if (buf == NULL) return 1;
    int error = 0, diaref = 0, s = shot, ed = 0, k1 = 1, k2 = n, type = 2, lbuf = n, leng = 0;
    char written[18];
    int el = (int)strlen(exp), dl = (int)strlen(diag), nl = (int)strlen(name);
    if (!open_only && ddopen_(&error, exp, diag, &s, &ed, &diaref, written, el, dl, 18) != 0) {
        fprintf(stderr, "ddopen: %d\n", error);
        return 1;
    }
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        double t0 = now();
        for (int r = 0; r < rounds; ++r) {
            if (open_only) {
                if (ddopen_(&error, exp, diag, &s, &ed, &diaref, written, el, dl, 18) != 0) {
                    fprintf(stderr, "ddopen: %d\n", error);
                    return 1;
                }
                ddclose_(&error, &diaref);
                continue;
            }
            ddsignal_(&error, &diaref, name, &k1, &k2, &type, &lbuf, buf, &leng, nl);
            if (error != 0 || leng != n) {
                fprintf(stderr, "ddsignal: %d, %d samples\n", error, leng);
                return 1;
            }
        }
        double t = (now() - t0) / rounds;
        if (t < best) best = t;
    }
    if (!open_only) ddclose_(&error, &diaref);
    free(buf);
    printf("%.9f\n", best);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: python_bench_ref EXP DIAG SHOT SIGNAL SAMPLES ROUNDS MODE\n");
        return 2;
    }
    const char *exp = argv[1], *diag = argv[2], *name = argv[4], *mode = argv[7];
    int shot = atoi(argv[3]), n = atoi(argv[5]), rounds = atoi(argv[6]);
    if (strcmp(mode, "call") == 0 || strcmp(mode, "open") == 0)
        return small_calls(exp, diag, shot, name, n, rounds, mode[0] == 'o');
    int fresh = strcmp(mode, "fresh") == 0, times = strcmp(mode, "time") == 0;
    float *buf = NULL;
    double *tbuf = NULL;
    if (!fresh) {
        buf = allocate(sizeof(float) * (size_t)n);
        if (buf == NULL) return 1;
        memset(buf, 0, sizeof(float) * (size_t)n);
    }
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        if (fresh) {
            buf = allocate(sizeof(float) * (size_t)n);
            if (buf == NULL) return 1;
        }
        int error = 0, diaref = 0, s = shot, ed = 0, k1 = 1, k2 = n, type = 2, lbuf = n, leng = 0;
        char written[18];
        if (ddopen_(&error, exp, diag, &s, &ed, &diaref, written, (int)strlen(exp),
                    (int)strlen(diag), 18) != 0) {
            fprintf(stderr, "ddopen: %d\n", error);
            return 1;
        }
        ddsignal_(&error, &diaref, name, &k1, &k2, &type, &lbuf, buf, &leng, (int)strlen(name));
        if (error != 0 || leng != n) {
            fprintf(stderr, "ddsignal: %d, %d samples\n", error, leng);
            return 1;
        }
        if (times) {
            int ttype = 3, tleng = 0;
            tbuf = allocate(sizeof(double) * (size_t)n);
            if (tbuf == NULL) return 1;
            ddtbase_(&error, &diaref, name, &k1, &k2, &ttype, &lbuf, tbuf, &tleng,
                     (int)strlen(name));
            if (error != 0 || tleng != n) {
                fprintf(stderr, "ddtbase: %d, %d times\n", error, tleng);
                return 1;
            }
        }
        ddclose_(&error, &diaref);
        double t = now() - t0;
        if (t < best) best = t;
        if (fresh && r + 1 < rounds) {
            free(buf);
            buf = NULL;
        }
        free(tbuf);
        tbuf = NULL;
    }
    for (long i = 0; i < n; i += 4099)
        if (buf[i] != expected(i)) {
            fprintf(stderr, "wrong value at %ld\n", i);
            return 1;
        }
    printf("%.6f\n", best);
    free(buf);
    return 0;
}
