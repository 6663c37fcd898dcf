/* many_bench_ref: the C side of the many-shots benchmark, over the shotfiles
 * MNY<shot> of a cache folder (bench/many_bench.py lays them out).
 *
 *   many_bench_ref limit DIR FIRST COUNT   open, pread of the whole file, close
 *                                          of every file: the file-read limit
 *   many_bench_ref read FIRST COUNT N      ddopen, ddsignal (SIG as floats),
 *                                          ddtbase (doubles), ddclose per shot
 *
 * Prints the seconds of the whole loop, then for "read" the seconds spent in
 * each of the four calls, one line "total open signal tbase close". */
#include <sfkit/read.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

static int limit(const char *dir, int first, int count) {
    static char buf[1 << 24];
    char path[4096];
    double t0 = now();
    long long bytes = 0;
    for (int shot = first; shot < first + count; ++shot) {
        snprintf(path, sizeof path, "%s/MNY%05d", dir, shot);
        int fd = open(path, O_RDONLY);
        if (fd < 0) return perror(path), 1;
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size > (off_t)sizeof buf) return close(fd), 1;
        ssize_t got = pread(fd, buf, (size_t)st.st_size, 0);
        close(fd);
        if (got != st.st_size) return fprintf(stderr, "%s: short read\n", path), 1;
        bytes += got;
    }
    printf("%.6f %lld\n", now() - t0, bytes);
    return 0;
}

static int read_shots(int first, int count, int n) {
    float *data = malloc((size_t)n * sizeof *data);
    double *times = malloc((size_t)n * sizeof *times);
    char text[19] = "                  ";
    double spent[4] = {0, 0, 0, 0};
    double t0 = now();
    for (int shot = first; shot < first + count; ++shot) {
        int err = 0, diaref = 0, leng = 0;
        double a = now();
        ddopen(&err, "KYRD", "MNY", shot, 0, &diaref, text);
        double b = now();
        if (err) return fprintf(stderr, "shot %d: open %d\n", shot, err), 1;
        ddsignal(&err, diaref, "SIG", 1, n, 2, n, data, &leng);
        double c = now();
        if (err || leng != n) return fprintf(stderr, "shot %d: signal %d\n", shot, err), 1;
        ddtbase(&err, diaref, "SIG", 1, n, 3, n, times, &leng);
        double d = now();
        if (err || leng != n) return fprintf(stderr, "shot %d: tbase %d\n", shot, err), 1;
        ddclose(&err, diaref);
        double e = now();
        spent[0] += b - a, spent[1] += c - b, spent[2] += d - c, spent[3] += e - d;
    }
    printf("%.6f %.6f %.6f %.6f %.6f\n", now() - t0, spent[0], spent[1], spent[2], spent[3]);
    free(data);
    free(times);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "limit") == 0)
        return limit(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (argc == 5 && strcmp(argv[1], "read") == 0)
        return read_shots(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    fprintf(stderr, "usage: many_bench_ref limit DIR FIRST COUNT | read FIRST COUNT SAMPLES\n");
    return 2;
}
