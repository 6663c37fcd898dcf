// Opens arbitrary bytes as a shotfile (and as a header template) and calls
// every reader accessor on every object, record and parameter it announces.
#include "sfkit/container.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Record indices run from -1 to min(count, 40) + 1, so each accessor also sees a negative index
// and two past the end.
constexpr int record_bound = 40; // records tried per object (plus a few past the count)
constexpr int param_bound = 40;
// Destination of conversions: room for the widest element (a 72-character
// string) times the largest count asked for.
constexpr uint32_t max_count = 256;
// 256 * 72 + 64 = 18,496 bytes, aligned for 8-byte values.
alignas(8) unsigned char dest[max_count * 72 + 64];

const int user_types[] = {0, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 4, 7, 8, 9};

// Calls every record accessor with the same index; each status is ignored, since only crashes and
// undefined behaviour are findings.
void records(int sfid, const char *name) {
    int st = 0;
    const int items = sfr_items(&st, sfid, name);
    // A failed sfr_items may return a negative count; with -1, n is 1, and indices -1 and 0 are
    // still tried.
    const int n = std::min(items, record_bound) + 2;
    mtr m;
    extd_mtr x;
    condtb c[8];
    SF_list_rec sr;
    lt_entry le;
    modpar mp;
    char value[32];
    for (int i = -1; i < n; ++i) {
        sfr_li_member(&st, sfid, name, i);
        sfr_mtr(&st, sfid, name, i, &m);
        sfr_extd_mtr(&st, sfid, name, i, &x);
        sfr_condtb(&st, sfid, name, i, c);
        sfr_sf_rec(&st, sfid, name, i, &sr);
        sfr_lt_entry(&st, sfid, name, i, &le);
        sfr_modpar(&st, sfid, name, i, &mp);
        sfr_modpar_value(&st, sfid, name, i, value);
        sfr_status_at_index(&st, sfid, name, i);
    }
    // Computed in 64 bits so that subtracting 1 from the smallest int cannot overflow, then
    // clamped to [-1, INT32_MAX]; a size of 0 gives index -1.
    const int64_t last_entry = int64_t{sfr_lt_size(&st, sfid, name)} - 1;
    sfr_lt_entry(&st, sfid, name, static_cast<int>(std::clamp<int64_t>(last_entry, -1, INT32_MAX)),
                 &le);
    // The last burst's index is burst count minus 1, which is -1 when there are none.
    sfr_condtb(&st, sfid, name, sfr_tb_burstcount(&st, sfid, name) - 1, c);
    sfr_tb_ctbvalues(&st, sfid, name, c, 8);
    sfr_status_at_index(&st, sfid, name, 1 << 20);
}

void params(int sfid, const char *name) {
    int st = 0;
    char pname[9];
    // Names not expected to exist are probed before the real ones.
    sfrw_parexists(&st, sfid, name, "X");
    sfr_par_items(&st, sfid, name, "NOPE");
    for (int k = 0; k < param_bound; ++k) {
        // The walk ends at the first index with no name, or after 40.
        if (sfr_parname(&st, sfid, name, k, pname) != 0) break;
        sfrw_parexists(&st, sfid, name, pname);
        sfr_par_dimension(&st, sfid, name, pname);
        sfr_par_format(&st, sfid, name, pname);
        sfr_par_status(&st, sfid, name, pname);
        const int items = sfr_par_items(&st, sfid, name, pname);
        for (int type : user_types) {
            sfr_par_minmax(&st, sfid, name, pname, dest, type);
            // For items = 5 the counts are 1, 5 and 6, and the offsets 0, 1 and 5: the whole set,
            // reads shifted by one, and reads starting at the end.
            for (int count : {1, items, items + 1}) {
                for (int offset : {0, 1, items}) {
                    // Negative counts and counts above 256 are skipped, so no conversion is asked
                    // to write past dest.
                    if (count < 0 || static_cast<uint32_t>(count) > max_count) continue;
                    sfr_par_values(&st, sfid, name, pname, dest, type, count, offset);
                }
            }
        }
    }
}

// Reads at the object's own address and at addr + len - 1; when len is 0 the unsigned sum wraps to
// addr - 1.
void data(int sfid, const char *name) {
    int st = 0;
    const auto addr = static_cast<uint32_t>(sfr_address(&st, sfid, name));
    const int format = sfr_dataformat(&st, sfid, name);
    const auto len = static_cast<uint32_t>(sfr_length(&st, sfid, name));
    for (int type : user_types) {
        // Counts are 1, the object's length capped at 256, and always 256, which may run past the
        // object's end.
        for (uint32_t count : {1u, std::min(len, max_count), max_count}) {
            sfr_data(&st, sfid, addr, dest, format, type, count);
            sfr_data(&st, sfid, addr + len - 1, dest, format, type, count);
        }
    }
}

void object(int sfid, const char *name) {
    int st = 0;
    char text[65], buf[9];
    sfr_objtype(&st, sfid, name);
    sfr_level(&st, sfid, name);
    sfr_status(&st, sfid, name);
    sfr_errcode(&st, sfid, name);
    // Relation indices from -1 to 8, so a negative one is included.
    for (int i = -1; i <= 8; ++i) {
        sfr_rel(&st, sfid, name, i);
        sfr_objtype_from_rel(&st, sfid, name, i);
        sfr_objtype_and_name_from_rel(&st, sfid, name, i, buf);
    }
    sfr_address(&st, sfid, name);
    sfr_length(&st, sfid, name);
    sfr_addresslength(&st, sfid, name);
    sfr_text(&st, sfid, name, text);
    sfr_dataformat(&st, sfid, name);
    sfr_items(&st, sfid, name);
    sfr_baseorder(&st, sfid, name);
    sfr_li_ordering(&st, sfid, name);
    sfr_li_listtype(&st, sfid, name);
    sfr_dv_acquseq(&st, sfid, name);
    sfr_dv_devtype(&st, sfid, name);
    sfr_dv_task(&st, sfid, name);
    sfr_dv_devnum(&st, sfid, name);
    sfr_dv_devaddr(&st, sfid, name);
    sfr_dv_nchan(&st, sfid, name);
    sfr_dv_nsteps(&st, sfid, name);
    sfr_ps_calibtype(&st, sfid, name);
    sfr_mp_maptype(&st, sfid, name);
    sfr_mp_task(&st, sfid, name);
    sfr_si_physunit(&st, sfid, name);
    sfr_si_numdimension(&st, sfid, name);
    sfr_si_statextension(&st, sfid, name);
    sfr_si_index4(&st, sfid, name);
    sfr_si_index3(&st, sfid, name);
    sfr_si_index2(&st, sfid, name);
    sfr_si_index1(&st, sfid, name);
    sfr_si_index234(&st, sfid, name);
    sfr_si_lookupsize(&st, sfid, name);
    sfr_tb_burstcount(&st, sfid, name);
    sfr_tb_event(&st, sfid, name);
    sfr_tb_timebasetype(&st, sfid, name);
    sfr_tb_srate(&st, sfid, name);
    sfr_tb_dummy(&st, sfid, name);
    sfr_tb_npre(&st, sfid, name);
    sfr_tb_nsteps(&st, sfid, name);
    sfr_al_hostname(&st, sfid, name, buf);
    sfr_al_date(&st, sfid, name, buf);
    sfr_re_numcpus(&st, sfid, name);
    sfr_re_firstcpu(&st, sfid, name);
    sfr_up_inputvals(&st, sfid, name);
    sfr_up_nextindex(&st, sfid, name);
    sfr_up_size(&st, sfid, name);
    sfr_lt_resolution(&st, sfid, name);
    sfr_lt_size(&st, sfid, name);
    for (int i = -1; i <= 3; ++i) sfr_ab_physunit(&st, sfid, name, i);
    sfr_ab_sizex(&st, sfid, name);
    sfr_ab_sizey(&st, sfid, name);
    sfr_ab_sizez(&st, sfid, name);
    sfr_ab_nsteps(&st, sfid, name);
    sfr_qu_numdimension(&st, sfid, name);
    sfr_qu_qsubtyp(&st, sfid, name);
    sfr_qu_index4(&st, sfid, name);
    sfr_qu_index3(&st, sfid, name);
    sfr_qu_index2(&st, sfid, name);
    sfr_qu_maxsections(&st, sfid, name);
    sfr_me_mapalg(&st, sfid, name);
    sfr_me_val0(&st, sfid, name);
    sfr_me_val1(&st, sfid, name);
    sfr_me_tbeg(&st, sfid, name);
    sfr_me_tend(&st, sfid, name);
    sfr_me_val2(&st, sfid, name);
    sfr_me_val3(&st, sfid, name);
    records(sfid, name);
    params(sfid, name);
    data(sfid, name);
}

// File-level accessors first, then every object number from 0 to the count inclusive, one past the
// last.
void everything(int sfid) {
    int st = 0;
    char code[4], name[9];
    sfr_di_address(&st, sfid);
    sfr_di_length(&st, sfid);
    sfr_di_diagcode(&st, sfid, code);
    sfr_di_numobjs(&st, sfid);
    sfr_di_diagtype(&st, sfid);
    sfr_di_uplimit(&st, sfid);
    sfr_di_experiment(&st, sfid);
    sfr_di_version(&st, sfid);
    sfr_di_stype(&st, sfid);
    sfr_di_shotnr(&st, sfid);
    sfr_di_ctime(&st, sfid);
    sfr_di_level(&st, sfid);
    sfh_align(sfid);
    sfh_version(sfid);
    const int n = sfrw_numobjs(sfid);
    for (int nr = 0; nr <= n; ++nr) {
        uint16_t type = 0;
        sfrw_getobjbynr(sfid, nr);
        sfrw_getobjname(sfid, nr, name);
        // A number for which no name and type can be read is skipped before the by-name calls.
        if (sfr_name_and_objtype(&st, sfid, nr, name, &type) != 0) continue;
        sfrw_getobjnr(sfid, name);
        sfrw_objexists(sfid, name);
        sfrw_getobjbyname(sfid, name);
        // By number through the name, and by a name cut or padded differently.
        object(sfid, name);
    }
    // An empty name and a 12-character name longer than the 8 characters the name buffers hold.
    object(sfid, "");
    object(sfid, "NAMEISLONGER");
}

} // namespace

// Undefined behaviour is a finding like a crash.
extern "C" const char *__ubsan_default_options() {
    // halt_on_error stops at the first report, so the fuzzer records it as a crash.
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A memory-backed descriptor, so each input is read as a file without writing to disk.
    int fd = memfd_create("shotfile", MFD_CLOEXEC);
    if (fd < 0) return 0;
    // An input that cannot be written in full is dropped untested.
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    int st = 0;
    char msg[SFRW_MSGLEN];
    int sfid = bbsfr_open(&st, fd, msg);
    if (sfid >= 0) {
        everything(sfid);
        bbsfr_close(&st, sfid, msg);
    } else {
        // The descriptor is closed here only when the open failed.
        close(fd);
    }

    // The same bytes as a header template read into a buffer of their size.
    int tfd = memfd_create("template", MFD_CLOEXEC);
    if (tfd < 0) return 0;
    if (size > 0 && write(tfd, data, size) != static_cast<ssize_t>(size)) {
        close(tfd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", tfd);
    // One byte more than the input, so the buffer is not empty when size is 0.
    std::vector<unsigned char> buffer(size + 1);
    int tsfid = bbsfh_open(&st, path, BB_READONLY, msg, buffer.data());
    if (tsfid >= 0) {
        everything(tsfid);
        bbsfh_closero(&st, tsfid, msg);
    }
    close(tfd);
    return 0;
}
