/* read_signal: opens a shotfile by experiment, diagnostic and shot, reads a
 * signal with its time base and one parameter, and prints them.
 *
 *   read_signal [EXP DIAG SHOT SIGNAL SET PARAM]
 *
 * (default: KYRD MAG 31415 Ipa CALIB GAIN, the demo's plasma current). The
 * plain calling convention: values and NUL-terminated strings. Build:
 *   cc read_signal.c $(pkg-config --cflags --libs sfkit) -o read_signal */
#include <sfkit/errors.h>
#include <sfkit/read.h>

#include <stdio.h>
#include <stdlib.h>

/* Prints a failed routine's message and says whether to stop (errors yes,
 * warnings no). */
static int failed(int error, const char *what) {
    return xxerror(error, 3, what) != 0 || xxsev(error);
}

int main(int argc, char **argv) {
    const char *exp = "KYRD", *diag = "MAG", *signal = "Ipa", *set = "CALIB", *param = "GAIN";
    int shot = 31415;
    if (argc == 7) {
        exp = argv[1];
        diag = argv[2];
        shot = atoi(argv[3]);
        signal = argv[4];
        set = argv[5];
        param = argv[6];
    } else if (argc != 1) {
        fprintf(stderr, "usage: read_signal [EXP DIAG SHOT SIGNAL SET PARAM]\n");
        return 2;
    }

    int error = 0, diaref = 0;
    char written[19] = "                  "; /* room for the 18 characters of the time */
    if (ddopen(&error, exp, diag, shot, 0, &diaref, written) != 0) {
        failed(error, "ddopen");
        return 1;
    }

    /* The object's header: its edition (diagnostic header), length and unit. */
    int header[26];
    char text[65] = "                                                                ";
    if (ddobjhdr(&error, diaref, diag, header, text) != 0 && failed(error, "ddobjhdr")) return 1;
    int edition = header[3];
    printf("%s:%s shot %d edition %d written %s\n", exp, diag, shot, edition, written);

    int kind = 0, dims[4] = {0, 0, 0, 0};
    char tname[9] = "";
    if (ddsinfo(&error, diaref, signal, &kind, tname, dims) != 0 && failed(error, "ddsinfo"))
        return 1;
    if (ddobjhdr(&error, diaref, signal, header, text) != 0 && failed(error, "ddobjhdr")) return 1;
    char unit[13] = "            ";
    if (dddim(&error, header[15], unit) != 0 && failed(error, "dddim")) return 1;
    for (int i = 11; i >= 0 && unit[i] == ' '; --i) unit[i] = '\0';
    for (int i = 7; i >= 0 && (tname[i] == ' ' || tname[i] == '\0'); --i) tname[i] = '\0';

    int n = dims[0], leng = 0;
    float *values = malloc(sizeof(float) * (size_t)(n > 0 ? n : 1));
    float *times = malloc(sizeof(float) * (size_t)(n > 0 ? n : 1));
    if (values == NULL || times == NULL) return 1;
    if (ddsignal(&error, diaref, signal, 1, n, 2, n, values, &leng) != 0 &&
        failed(error, "ddsignal"))
        return 1;
    int tleng = 0;
    if (ddtbase(&error, diaref, signal, 1, leng, 2, leng, times, &tleng) != 0 &&
        failed(error, "ddtbase"))
        return 1;
    printf("signal %s: %d samples, unit %s, time base %s\n", signal, leng, unit, tname);
    for (int k = 0; k < leng && k < tleng; ++k)
        printf("sample %d %.6f %.7g\n", k + 1, (double)times[k], (double)values[k]);

    int items = 0;
    short format = 0;
    if (dd_prinfo(&error, diaref, set, param, &items, &format) != 0 && failed(error, "dd_prinfo"))
        return 1;
    float *pvalues = malloc(sizeof(float) * (size_t)(items > 0 ? items : 1));
    int physdim = 0;
    if (pvalues == NULL) return 1;
    if (ddparm(&error, diaref, set, param, 2, items, pvalues, &physdim) != 0 &&
        failed(error, "ddparm"))
        return 1;
    printf("parameter %s.%s: %d values\n", set, param, items);
    for (int i = 0; i < items; ++i) printf("param %d %.7g\n", i + 1, (double)pvalues[i]);

    free(values);
    free(times);
    free(pvalues);
    if (ddclose(&error, diaref) != 0) {
        failed(error, "ddclose");
        return 1;
    }
    return 0;
}
