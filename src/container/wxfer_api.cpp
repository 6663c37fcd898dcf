// The exported C entry points of the write-side transfer: argument passing
// only, the work is done in sfkit::wxfer.
#include "sfkit/wxfer.h"

#include "container/wxfer.hpp"

int32_t ww_xfers(int32_t SF_typ, int32_t U_typ, void *dest, uint32_t n, const void *source,
                 uint32_t incr) {
    return sfkit::wxfer::store_data_unbounded(SF_typ, U_typ, dest, n, source, incr);
}

int32_t ww_xferp(int32_t SF_typ, int32_t U_typ, void *dest, uint32_t n, const void *source,
                 uint32_t incr) {
    return sfkit::wxfer::store_param_unbounded(SF_typ, U_typ, dest, n, source, incr);
}
