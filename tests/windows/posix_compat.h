/*
 * posix_compat.h - the few POSIX calls the shared test sources make, on
 * Windows; given to every test source of the Windows build with -include,
 * so that the sources stay the same on both platforms.
 *
 *   setenv, unsetenv     through _putenv_s (the C runtime's copy and the
 *                        process's own environment block)
 *   sysconf(_SC_PAGESIZE) the system's page size
 *   SIGALRM              the number only (for a stop request)
 *   mallinfo2            heap in use: the blocks the C runtime's heap hands
 *                        out (uordblks; hblkhd is 0: no separate mmap)
 */
#ifndef TESTS_WINDOWS_POSIX_COMPAT_H
#define TESTS_WINDOWS_POSIX_COMPAT_H

#include <malloc.h>
#include <stdlib.h>
#include <windows.h>

inline int setenv(const char *Name, const char *Value, int Overwrite) {
    if (!Overwrite && getenv(Name)) return 0;
    return _putenv_s(Name, Value) == 0 ? 0 : -1;
}
inline int unsetenv(const char *Name) {
    return _putenv_s(Name, "") == 0 ? 0 : -1;
}

#define _SC_PAGESIZE 1
inline long sysconf(int Name) {
    SYSTEM_INFO Info;
    GetSystemInfo(&Info);
    return Name == _SC_PAGESIZE ? static_cast<long>(Info.dwPageSize) : -1;
}

// glibc names the struct and the function alike.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
struct mallinfo2 {
    size_t uordblks = 0;
    size_t hblkhd = 0;
};
inline struct mallinfo2 mallinfo2() {
    struct mallinfo2 Info;
    _HEAPINFO Entry;
    Entry._pentry = nullptr;
    while (_heapwalk(&Entry) == _HEAPOK)
        if (Entry._useflag == _USEDENTRY) Info.uordblks += Entry._size;
    return Info;
}
#pragma GCC diagnostic pop

// The soak's guard stops a card as an alarm would.
#define SIGALRM 14

#endif
