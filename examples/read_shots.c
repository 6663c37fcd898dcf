/* read_shots: reads one signal from a range of shots and prints one line per
 * shot: shot, status (0 or the library's code), samples, min, max, mean.
 *
 *   read_shots [EXP DIAG FIRST LAST SIGNAL [THREADS]]
 *
 * (default: KYRD MAG 31414 31418 Ipa 2). The library's reads run in parallel
 * in one process: each of THREADS threads takes the next shot not yet taken
 * and writes its line into that shot's place of the table, which is printed
 * in shot order once all are done. A shot that cannot be read gets its line
 * with the code and never stops the others. */
#include <sfkit/read.h>

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_SHOTS = 100000, MAX_THREADS = 256, LINE = 160 };

/* One shot's line: its status, and the statistics of the signal when read. */
static void read_one(const char *exp, const char *diag, int shot, const char *name, char *line) {
    int err = 0, diaref = 0, leng = 0;
    char text[19] = "                  ";
    ddopen(&err, exp, diag, shot, 0, &diaref, text);
    if (err) {
        snprintf(line, LINE, "%d %d 0 - - -\n", shot, err);
        return;
    }
    int buffer[26];
    char otext[65] = "                                                                ";
    ddobjhdr(&err, diaref, name, buffer, otext);
    int n = err ? 0 : buffer[21];
    float *data = malloc((size_t)(n > 0 ? n : 1) * sizeof *data);
    if (!err && data != NULL) ddsignal(&err, diaref, name, 1, n, 2, n, data, &leng);
    int close_err = 0;
    ddclose(&close_err, diaref);
    if (err || data == NULL || leng <= 0) {
        snprintf(line, LINE, "%d %d %d - - -\n", shot, err, leng);
        free(data);
        return;
    }
    double lo = data[0], hi = data[0], sum = 0;
    for (int i = 0; i < leng; ++i) {
        lo = data[i] < lo ? data[i] : lo;
        hi = data[i] > hi ? data[i] : hi;
        sum += data[i];
    }
    snprintf(line, LINE, "%d 0 %d %g %g %g\n", shot, leng, lo, hi, sum / leng);
    free(data);
}

/* What the threads share: the request, the next shot to take, the table. */
struct work {
    const char *exp, *diag, *name;
    int first, last;
    atomic_int next;
    char (*lines)[LINE];
};

static void *reader(void *arg) {
    struct work *w = arg;
    for (int shot; (shot = atomic_fetch_add(&w->next, 1)) <= w->last;)
        read_one(w->exp, w->diag, shot, w->name, w->lines[shot - w->first]);
    return NULL;
}

int main(int argc, char **argv) {
    struct work w = {"KYRD", "MAG", "Ipa", 31414, 31418, 0, NULL};
    int threads = 2;
    if (argc == 6 || argc == 7) {
        w.exp = argv[1], w.diag = argv[2], w.first = atoi(argv[3]), w.last = atoi(argv[4]);
        w.name = argv[5];
        threads = argc == 7 ? atoi(argv[6]) : threads;
    } else if (argc != 1) {
        fprintf(stderr, "usage: read_shots [EXP DIAG FIRST LAST SIGNAL [THREADS]]\n");
        return 2;
    }
    int count = w.last - w.first + 1;
    if (count < 1 || count > MAX_SHOTS || threads < 1 || threads > MAX_THREADS) {
        fprintf(stderr, "read_shots: a range of 1 to %d shots and 1 to %d threads\n", MAX_SHOTS,
                MAX_THREADS);
        return 2;
    }
    atomic_init(&w.next, w.first);
    w.lines = calloc((size_t)count, sizeof *w.lines);
    if (w.lines == NULL) return perror("read_shots"), 1;
    pthread_t ids[MAX_THREADS];
    int started = 0;
    for (; started < threads; ++started)
        if (pthread_create(&ids[started], NULL, reader, &w) != 0) break;
    if (started == 0) reader(&w); /* no thread could start: read them here */
    for (int i = 0; i < started; ++i) pthread_join(ids[i], NULL);
    printf("shot status samples min max mean\n");
    for (int i = 0; i < count; ++i) fputs(w.lines[i], stdout);
    free(w.lines);
    return 0;
}
