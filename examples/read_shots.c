/* read_shots: reads one signal from a range of shots and prints one line per
 * shot: shot, status (0 or the library's code), samples, min, max, mean.
 *
 *   read_shots [EXP DIAG FIRST LAST SIGNAL [PROCESSES]]
 *
 * (default: KYRD MAG 31414 31418 Ipa 2). The library is used from one thread
 * at a time, so the shots are shared among worker processes (fork): worker w
 * reads every PROCESSES-th shot from FIRST + w and writes its lines, each in
 * one write, to a pipe; the parent prints them in shot order. A shot that
 * cannot be read gets its line with the code and never stops the others. */
#include <sfkit/read.h>

#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_SHOTS = 100000, LINE = 160 };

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

int main(int argc, char **argv) {
    const char *exp = "KYRD", *diag = "MAG", *name = "Ipa";
    int first = 31414, last = 31418, workers = 2;
    if (argc == 6 || argc == 7) {
        exp = argv[1], diag = argv[2], first = atoi(argv[3]), last = atoi(argv[4]);
        name = argv[5];
        workers = argc == 7 ? atoi(argv[6]) : workers;
    } else if (argc != 1) {
        fprintf(stderr, "usage: read_shots [EXP DIAG FIRST LAST SIGNAL [PROCESSES]]\n");
        return 2;
    }
    int count = last - first + 1;
    if (count < 1 || count > MAX_SHOTS || workers < 1) {
        fprintf(stderr, "read_shots: a range of 1 to %d shots and one process or more\n",
                MAX_SHOTS);
        return 2;
    }
    int fds[2];
    if (pipe(fds) != 0) return perror("pipe"), 1;
    for (int w = 0; w < workers; ++w) {
        pid_t pid = fork();
        if (pid < 0) return perror("fork"), 1;
        if (pid == 0) {
            close(fds[0]);
            char line[LINE];
            for (int shot = first + w; shot <= last; shot += workers) {
                read_one(exp, diag, shot, name, line);
                /* One line, one write: lines of PIPE_BUF bytes or less never mix. */
                if (write(fds[1], line, strlen(line)) < 0) _exit(1);
            }
            _exit(0);
        }
    }
    close(fds[1]);
    /* Lines by shot, printed once every worker is done. */
    char(*lines)[LINE] = calloc((size_t)count, sizeof *lines);
    FILE *in = fdopen(fds[0], "r");
    if (lines == NULL || in == NULL) return perror("read_shots"), 1;
    char line[LINE];
    while (fgets(line, sizeof line, in) != NULL) {
        int shot = atoi(line);
        if (shot >= first && shot <= last) memcpy(lines[shot - first], line, sizeof line);
    }
    fclose(in);
    int status = 0, bad = 0;
    while (wait(&status) > 0) bad |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    printf("shot status samples min max mean\n");
    for (int i = 0; i < count; ++i) {
        if (lines[i][0] != '\0')
            fputs(lines[i], stdout);
        else
            printf("%d -1 0 - - -\n", first + i); /* its worker ended before it */
    }
    free(lines);
    return bad;
}
