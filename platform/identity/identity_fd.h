/*
 * identity_fd.h - the system's calls behind the descriptor source
 * (identity_fd_posix.cpp, identity_fd_windows.cpp).
 *
 *   CheckIdentityDescriptor (identity.h)  "" when readable; made non-blocking
 *   ReadIdentityDescriptor   bytes read now; 0 none now; -1 at its end or on an error
 *   WaitIdentityDescriptor   true once something can be read (or its end), within MaxUs
 *   CloseIdentityDescriptor  closes it
 */
#ifndef PLATFORM_IDENTITY_FD_H
#define PLATFORM_IDENTITY_FD_H

#include <cstddef>
#include <cstdint>

long ReadIdentityDescriptor(long long Fd, char *Buf, size_t Size);
bool WaitIdentityDescriptor(long long Fd, int64_t MaxUs);
void CloseIdentityDescriptor(long long Fd);

#endif
