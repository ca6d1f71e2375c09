/* Forced into every source of libxlsxwriter when it is built for Windows (scripts/build-windows.sh).
 * The library takes file names in UTF-8, but under MinGW it opens them, and its temporary files,
 * with the narrow C calls, which read a name in the ANSI code page: "C:\Users\José Dvořák" would
 * not be found. These calls read the name as UTF-8 and open it through the wide calls. */
#ifndef VELARIX_WIDE_FILE_NAMES_H
#define VELARIX_WIDE_FILE_NAMES_H

#ifdef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <wchar.h>

/* The UTF-16 form of a UTF-8 name, to be freed; NULL with errno EILSEQ when it is not UTF-8. */
static inline wchar_t *velarix_wide_name(const char *name)
{
    static const unsigned long least[4] = {0, 0x80, 0x800, 0x10000};
    const unsigned char *p = (const unsigned char *) name;
    /* A UTF-16 form never has more units than the UTF-8 form has bytes. */
    wchar_t *wide = (wchar_t *) malloc((strlen(name) + 1) * sizeof(wchar_t));
    wchar_t *out = wide;
    if (!wide) {
        errno = ENOMEM;
        return NULL;
    }
    while (*p) {
        unsigned long c;
        int more;
        if (*p < 0x80) {
            c = *p;
            more = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            c = *p & 0x1F;
            more = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            c = *p & 0x0F;
            more = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            c = *p & 0x07;
            more = 3;
        } else {
            goto not_utf8;
        }
        const int length = more;
        for (++p; more > 0; --more, ++p) {
            if ((*p & 0xC0) != 0x80)
                goto not_utf8;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            goto not_utf8;
        if (c >= 0x10000) {
            c -= 0x10000;
            *out++ = (wchar_t) (0xD800 + (c >> 10));
            *out++ = (wchar_t) (0xDC00 + (c & 0x3FF));
        } else {
            *out++ = (wchar_t) c;
        }
    }
    *out = 0;
    return wide;
not_utf8:
    free(wide);
    errno = EILSEQ;
    return NULL;
}

static inline FILE *velarix_fopen(const char *name, const char *mode)
{
    wchar_t *wide_name = velarix_wide_name(name);
    wchar_t *wide_mode = wide_name ? velarix_wide_name(mode) : NULL;
    FILE *f = wide_mode ? _wfopen(wide_name, wide_mode) : NULL;
    const int cause = errno;
    free(wide_name);
    free(wide_mode);
    errno = cause;
    return f;
}

static inline int velarix_open(const char *name, int flags, int mode)
{
    wchar_t *wide_name = velarix_wide_name(name);
    const int fd = wide_name ? _wopen(wide_name, flags, mode) : -1;
    const int cause = errno;
    free(wide_name);
    errno = cause;
    return fd;
}

static inline int velarix_stat(const char *name, struct stat *st)
{
    struct _stat64 wide_st;
    wchar_t *wide_name = velarix_wide_name(name);
    const int r = wide_name ? _wstat64(wide_name, &wide_st) : -1;
    const int cause = errno;
    free(wide_name);
    errno = cause;
    if (r != 0)
        return r;
    memset(st, 0, sizeof *st);
    st->st_mode = wide_st.st_mode;
    st->st_size = (_off_t) wide_st.st_size;
    st->st_atime = (time_t) wide_st.st_atime;
    st->st_mtime = (time_t) wide_st.st_mtime;
    st->st_ctime = (time_t) wide_st.st_ctime;
    return 0;
}

/* Function-like, so that "struct stat" and the declarations above stay as they are. */
#undef fopen
#undef fopen64
#undef _open
#define fopen(name, mode) velarix_fopen((name), (mode))
#define fopen64(name, mode) velarix_fopen((name), (mode))
#define _open(name, flags, mode) velarix_open((name), (flags), (mode))
#define stat(name, st) velarix_stat((name), (st))

#endif /* _WIN32 */
#endif
