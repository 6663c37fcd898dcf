/* IDL's side of CALL_EXTERNAL in plain C: descriptors with storage of exactly
 * their length (the sanitizers then catch a write beyond `slen`), argument
 * vectors of addresses, and whole programs written as an IDL user writes them. */
#include "idl_harness.h"

#include <sfkit/errors.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Copies the text without its terminating NUL into a heap block of exactly slen bytes, so any
   write past slen leaves the block. An empty text allocates nothing and leaves s NULL with slen 0. */
STRING idl_string(const char *text) {
    STRING s;
    s.slen = (int)strlen(text);
    s.stype = 0;
    s.s = NULL;
    if (s.slen > 0) {
        s.s = malloc((size_t)s.slen);
        memcpy(s.s, text, (size_t)s.slen);
    }
    return s;
}

/* Same layout as idl_string, filled with blanks. A slen of zero or below allocates nothing and
   leaves s NULL, while slen stays as given. */
STRING idl_blank(int slen) {
    STRING s;
    s.slen = slen;
    s.stype = 0;
    s.s = NULL;
    if (slen > 0) {
        s.s = malloc((size_t)slen);
        memset(s.s, ' ', (size_t)slen);
    }
    return s;
}

/* free ignores NULL, so strings without storage can be freed too. Resetting s and slen makes a
   second call harmless. */
void idl_free(STRING *s) {
    free(s->s);
    s->s = NULL;
    s->slen = 0;
}

/* Allocates room for at least one descriptor, so a zero count still yields a block that
   idl_free_strarr can free. Each element owns its own blank storage. */
STRING *idl_strarr(int n, int slen) {
    STRING *a = malloc(sizeof(STRING) * (size_t)(n > 0 ? n : 1));
    for (int i = 0; i < n; ++i) a[i] = idl_blank(slen);
    return a;
}

/* n must be the count the array was made with. Every element's storage is released before the
   array itself. */
void idl_free_strarr(STRING *a, int n) {
    for (int i = 0; i < n; ++i) idl_free(&a[i]);
    free(a);
}

/* The length is compared first, so "AB" does not equal "AB      ". With n zero, s is never read
   and may be NULL. */
int idl_equals(const STRING *s, const char *text) {
    size_t n = strlen(text);
    if ((size_t)s->slen != n) return 0;
    return n == 0 || memcmp(s->s, text, n) == 0;
}

/* The name descriptor becomes argv[0] and the caller's addresses shift up by one, so ddgetkyr sees
   argc nargs + 1. The vector and the name live only for this call. */
int idl_callv(const char *routine, int nargs, void **args) {
    STRING name = idl_string(routine);
    void **argv = malloc(sizeof(void *) * (size_t)(nargs + 1));
    argv[0] = &name;
    for (int i = 0; i < nargs; ++i) argv[i + 1] = args[i];
    /* The answer is kept while both allocations are released, so nothing leaks whatever ddgetkyr
       returns. */
    int r = ddgetkyr(nargs + 1, argv);
    free(argv);
    idl_free(&name);
    return r;
}

/* Reads nargs variadic arguments, each as void *, so every argument must be an address. */
int idl_call(const char *routine, int nargs, ...) {
    void *args[32];
    va_list ap;
    va_start(ap, nargs);
    for (int i = 0; i < nargs && i < 32; ++i) args[i] = va_arg(ap, void *);
    va_end(ap);
    return idl_callv(routine, nargs, args);
}

/* ---- scenarios ------------------------------------------------------------------- */

static char failure[512];

/* On a false condition, formats the message into the static failure buffer and jumps to the
   function's done label, where everything is freed. Each scenario must therefore have a result
   variable and a done label. */
#define EXPECT(cond, ...)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            snprintf(failure, sizeof failure, __VA_ARGS__);                                        \
            goto done;                                                                             \
        }                                                                                          \
    } while (0)

/* DDgetkyr's codes: pack 33, routine 36, severity error. */
static int getkyr_code(int number) {
    /* Shifts one byte in at a time with number in the lowest byte, so rows 1, 2 and 3 differ only
       there. */
    return ((33 * 256 + 36) * 256 + 0) * 256 + number;
}

/* result points at failure until the last check passes, so every early jump to done reports the
   message just written. */
const char *idl_scenario_refusals(void) {
    const char *result = failure;
    int error = 0, diaref = 77, ret;
    /* Same length as "ddclose" but upper case. The dispatcher compares exactly, so this names no
       routine. */
    STRING upper = idl_string("DDCLOSE");
    void *argv[3];

    /* Too many arguments: refused, the handle left alone. */
    ret = idl_call("ddclose", 3, &error, &diaref, &diaref);
    EXPECT(ret == -2, "ddclose with 4 arguments returned %d", ret);
    EXPECT(error == getkyr_code(2), "ddclose with 4 arguments left error %d", error);
    EXPECT(diaref == 77, "ddclose with 4 arguments touched the handle");

    /* Upper case is another name: refused, nothing touched. */
    error = 5;
    /* The vector is built by hand so the upper-case descriptor reaches argv[0] unchanged. */
    argv[0] = &upper;
    argv[1] = &error;
    argv[2] = &diaref;
    /* error was preset to 5, so an unchanged value shows an unknown name leaves argv[1] alone. */
    ret = ddgetkyr(3, argv);
    EXPECT(ret == getkyr_code(1), "DDCLOSE returned %d", ret);
    EXPECT(error == 5, "DDCLOSE touched the error variable");

    /* No arguments at all. */
    ret = ddgetkyr(0, argv);
    /* A valid argv with argc 0 is still refused with row 2. */
    EXPECT(ret == getkyr_code(2), "argc 0 returned %d", ret);

    /* The severity tests answer directly, and need their code. */
    error = ((33 * 256 + 1) * 256 + 1) * 256 + 3; /* a warning */
    /* The severity tests return their own answer, 1 or 0, not an error code. */
    ret = idl_call("xxwarn", 1, &error);
    EXPECT(ret == 1, "xxwarn of a warning returned %d", ret);
    ret = idl_call("xxsev", 1, &error);
    EXPECT(ret == 0, "xxsev of a warning returned %d", ret);
    /* With the name alone, argc is 1, and the missing code gives -2. */
    ret = idl_call("xxsev", 0);
    EXPECT(ret == -2, "xxsev without a code returned %d", ret);
    result = NULL;
done:
    idl_free(&upper);
    return result;
}

/* Reads the file idl_file builds. It reads SIG as integers, CSIG into 8- and 5-character string
   arrays, and two PARMS parameters, then expects a closed handle to refuse a character read. */
const char *idl_scenario_read(const char *diag, int shot) {
    const char *result = failure;
    int error = -1, edition = 0, diaref = 0, ret;
    /* Elements k1 to k2 are 1 to 3 with room lbuf 3, so leng must come back 3. */
    int k1 = 1, k2 = 3, type = 1, lbuf = 3, leng = 0, physdim = -1;
    int buf[3] = {0, 0, 0};
    /* time starts as 18 blanks so the check after ddopen can see that something was written. */
    STRING exp = idl_string("KYRD"), dg = idl_string(diag), time = idl_blank(18);
    STRING sig = idl_string("SIG"), csig = idl_string("CSIG"), set = idl_string("PARMS");
    STRING names = idl_string("NAMES"), label = idl_string("LABEL");
    /* codes match the 8-character width of CHAR_8. shortcodes are only 5 characters wide, and two
       holds the two NAMES items. */
    STRING *codes = idl_strarr(3, 8), *shortcodes = idl_strarr(3, 5), *two = idl_strarr(2, 8);
    STRING text = idl_blank(8);

    ret = idl_call("ddopen", 7, &error, &exp, &dg, &shot, &edition, &diaref, &time);
    EXPECT(ret == 0 && error == 0, "ddopen returned %d, error %d", ret, error);
    /* Only the first two characters are checked, which is enough to show ddopen wrote into the
       string. */
    EXPECT(time.s[0] != ' ' || time.s[1] != ' ', "ddopen left the time text blank");

    ret = idl_call("ddsignal", 9, &error, &diaref, &sig, &k1, &k2, &type, &lbuf, buf, &leng);
    EXPECT(ret == 0 && leng == 3, "ddsignal of SIG returned %d, leng %d", ret, leng);
    EXPECT(buf[0] == 1 && buf[1] == 2 && buf[2] == 3, "ddsignal read %d %d %d", buf[0], buf[1],
           buf[2]);

    /* 8-character codes: one string each. */
    type = 6;
    /* lbuf counts characters for type 6, so three codes of 8 make 24, and leng comes back the
       same. */
    lbuf = 24;
    /* The STRING array itself is passed, and each descriptor receives one code padded to 8. */
    ret = idl_call("ddsignal", 9, &error, &diaref, &csig, &k1, &k2, &type, &lbuf, codes, &leng);
    EXPECT(ret == 0 && leng == 24, "ddsignal of CSIG returned %d, leng %d", ret, leng);
    EXPECT(idl_equals(&codes[0], "ALPHA   ") && idl_equals(&codes[1], "BETA    ") &&
               idl_equals(&codes[2], "GAMMA   "),
           "ddsignal of CSIG gave '%.8s' '%.8s' '%.8s'", codes[0].s, codes[1].s, codes[2].s);
    /* Strings shorter than the codes keep their length. */
    ret =
        idl_call("ddsignal", 9, &error, &diaref, &csig, &k1, &k2, &type, &lbuf, shortcodes, &leng);
    /* Only the first and third items are checked. "ALPHA" and "GAMMA" each fill the 5 characters
       exactly. */
    EXPECT(ret == 0 && idl_equals(&shortcodes[0], "ALPHA") && idl_equals(&shortcodes[2], "GAMMA"),
           "ddsignal of CSIG into 5-character strings returned %d", ret);

    /* Parameters: a list of 8-character items, and one text. */
    lbuf = 16;
    /* type stays 6 from the CSIG reads, and lbuf 16 is room for two 8-character items. */
    ret = idl_call("ddparm", 8, &error, &diaref, &set, &names, &type, &lbuf, two, &physdim);
    EXPECT(ret == 0 && idl_equals(&two[0], "ONE     ") && idl_equals(&two[1], "TWO     "),
           "ddparm of NAMES returned %d", ret);
    /* LABEL's five characters go into the 8-character text, which is expected to read "hello"
       followed by three blanks. */
    lbuf = 5;
    ret = idl_call("ddparm", 8, &error, &diaref, &set, &label, &type, &lbuf, &text, &physdim);
    EXPECT(ret == 0 && idl_equals(&text, "hello   "), "ddparm of LABEL returned %d: '%.8s'", ret,
           text.s);

    /* ddclose takes only the error variable and the handle, so argc is 3. */
    ret = idl_call("ddclose", 2, &error, &diaref);
    EXPECT(ret == 0 && error == 0, "ddclose returned %d", ret);
    /* Closed: a character read is refused before anything moves. */
    ret = idl_call("ddsignal", 9, &error, &diaref, &csig, &k1, &k2, &type, &lbuf, codes, &leng);
    /* The refusal after close is row 3, and the error variable carries the same code. */
    EXPECT(ret == getkyr_code(3) && error == ret, "ddsignal after ddclose returned %d", ret);
    result = NULL;
/* Every string was allocated before the first check, so both the success and failure paths free
   all of them here. */
done:
    idl_free(&exp);
    idl_free(&dg);
    idl_free(&time);
    idl_free(&sig);
    idl_free(&csig);
    idl_free(&set);
    idl_free(&names);
    idl_free(&label);
    idl_free(&text);
    idl_free_strarr(codes, 3);
    idl_free_strarr(shortcodes, 3);
    idl_free_strarr(two, 2);
    return result;
}

/* Writes a new edition into the template's file and reads it back. FSIG is written as floats, CSIG
   from strings of uneven length, and NAMES as items, each expected back as stored. */
const char *idl_scenario_write(const char *diag, int shot) {
    const char *result = failure;
    /* edition starts at -1 so the check can see wwopen report the edition it made. */
    int error = -1, edition = -1, diaref = 0, ret;
    /* type 2 with length 4 and stride 1 writes the four floats in values. */
    int type = 2, length = 4, stride = 1, k1 = 1, k2 = 3, leng = 0, physdim = 0;
    float values[4] = {1.5f, 2.5f, 3.5f, 4.5f}, back[4] = {0, 0, 0, 0};
    STRING exp = idl_string("KYRD"), dg = idl_string(diag), mode = idl_string("NEW");
    STRING time = idl_blank(18), sig = idl_string("FSIG"), csig = idl_string("CSIG");
    STRING set = idl_string("PARAMS"), names = idl_string("NAMES");
    STRING disp = idl_string("NODDB"), space = idl_string("MAXSPACE");
    /* These are plain descriptor arrays, so they are freed element by element at done rather than
       through idl_free_strarr. */
    STRING codes[3], items[2];
    STRING *read_codes = idl_strarr(3, 8), *read_items = idl_strarr(2, 8);
    codes[0] = idl_string("AB");
    codes[1] = idl_string("CDEFGHIJKL"); /* longer than a code: cut */
    codes[2] = idl_string("");           /* empty: no storage */
    items[0] = idl_string("first");
    items[1] = idl_string("second");

    ret = idl_call("wwopen", 8, &error, &exp, &dg, &shot, &mode, &edition, &diaref, &time);
    EXPECT(ret == 0 && error == 0, "wwopen returned %d, error %d", ret, error);
    EXPECT(edition == 1, "wwopen made edition %d", edition);
    ret = idl_call("wwsignal", 7, &error, &diaref, &sig, &type, &length, values, &stride);
    EXPECT(ret == 0, "wwsignal of FSIG returned %d", ret);
    /* For the CHAR_8 signal, length 24 covers three 8-character codes. */
    type = 6;
    length = 24;
    stride = 8;
    ret = idl_call("wwsignal", 7, &error, &diaref, &csig, &type, &length, codes, &stride);
    EXPECT(ret == 0, "wwsignal of CSIG returned %d", ret);
    /* wwparm reuses type 6 and stride 8, and length 16 covers two items. */
    length = 16;
    ret = idl_call("wwparm", 8, &error, &diaref, &set, &names, &type, &length, items, &stride);
    EXPECT(ret == 0, "wwparm of NAMES returned %d", ret);
    /* The edition is closed with "NODDB" and "MAXSPACE" before the read-back opens it. */
    ret = idl_call("wwclose", 4, &error, &diaref, &disp, &space);
    EXPECT(ret == 0 && error == 0, "wwclose returned %d, error %d", ret, error);

    /* Read back: the newest closed edition. */
    edition = 0;
    ret = idl_call("ddopen", 7, &error, &exp, &dg, &shot, &edition, &diaref, &time);
    EXPECT(ret == 0, "ddopen of the written file returned %d", ret);
    type = 2;
    length = 4;
    /* k2 is raised to 4 so all four floats come back. */
    k2 = 4;
    ret = idl_call("ddsignal", 9, &error, &diaref, &sig, &k1, &k2, &type, &length, back, &leng);
    EXPECT(ret == 0 && leng == 4 && back[0] == 1.5f && back[3] == 4.5f,
           "FSIG read back returned %d: %g .. %g", ret, back[0], back[3]);
    type = 6;
    length = 24;
    k2 = 3;
    ret = idl_call("ddsignal", 9, &error, &diaref, &csig, &k1, &k2, &type, &length, read_codes,
                   &leng);
    /* "AB" comes back padded to 8 characters, "CDEFGHIJKL" cut to its first 8, and the empty
       string, which has no storage, comes back as 8 blanks. */
    EXPECT(ret == 0 && idl_equals(&read_codes[0], "AB      ") &&
               idl_equals(&read_codes[1], "CDEFGHIJ") && idl_equals(&read_codes[2], "        "),
           "CSIG read back returned %d: '%.8s' '%.8s' '%.8s'", ret, read_codes[0].s,
           read_codes[1].s, read_codes[2].s);
    length = 16;
    ret =
        idl_call("ddparm", 8, &error, &diaref, &set, &names, &type, &length, read_items, &physdim);
    /* "first" and "second" come back padded to 8 characters. */
    EXPECT(ret == 0 && idl_equals(&read_items[0], "first   ") &&
               idl_equals(&read_items[1], "second  "),
           "NAMES read back returned %d", ret);
    ret = idl_call("ddclose", 2, &error, &diaref);
    EXPECT(ret == 0, "ddclose returned %d", ret);
    result = NULL;
/* All descriptors exist before the first check, so this cleanup runs in full on every path. */
done:
    idl_free(&exp);
    idl_free(&dg);
    idl_free(&mode);
    idl_free(&time);
    idl_free(&sig);
    idl_free(&csig);
    idl_free(&set);
    idl_free(&names);
    idl_free(&disp);
    idl_free(&space);
    for (int i = 0; i < 3; ++i) idl_free(&codes[i]);
    for (int i = 0; i < 2; ++i) idl_free(&items[i]);
    idl_free_strarr(read_codes, 3);
    idl_free_strarr(read_items, 2);
    return result;
}
