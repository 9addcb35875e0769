/*
 * files.h - a file of the user's own, one file per platform (files_posix.cpp,
 * files_windows.cpp): the record file, the trace and the secrets file are
 * opened only through it.
 *
 *   FileOpenOwn   opens Path when it is a regular file (never a device, which
 *                 is refused before anything is opened; never a symbolic
 *                 link or other reparse point in its last component), owned
 *                 by the user running the program and writable by nobody
 *                 else (with FILE_PRIVATE: readable by nobody else either;
 *                 on Windows: no entry of its access list lets an account
 *                 but the user, SYSTEM or the Administrators write it, or
 *                 read it). FILE_ANY_OWNER (reading, POSIX): a file another
 *                 account owns is taken too (a log its group may read), the
 *                 other rules stand. FILE_APPEND creates it when missing and sets its
 *                 mode (FILE_PRIVATE: 0600 exactly; else 0640 less the umask;
 *                 on Windows an access list of the user, SYSTEM and the
 *                 Administrators) only then, on the file it has just made.
 *                 Returns the descriptor, or -1 with Refusal set.
 *   FileRefusalText  a refusal in words with its fix, for a message:
 *                 "writable by group or others (mode 0666); chmod go-w PATH"
 *                 (the path and the names of accounts as Printable, text.h,
 *                 writes them)
 *   FileEndsInNewline  false when the file at Fd is not empty and its last
 *                 byte is not a newline (or cannot be read)
 *   FileSize      the size of the file at Fd, -1 when it cannot be told
 *   FileCutBack   cuts the file at Fd back to Size bytes; false + Why
 *   FileIdentity  what Path names, to tell whether two paths name one file
 *                 or device, however they are written, without opening
 *                 either: a device by its numbers (a /dev/serial/by-id/
 *                 link, its /dev/ttyUSB0 and any other node of it agree),
 *                 another file that exists by its file system and inode, a
 *                 file not there yet by its absolute path with its folder's
 *                 links, "." and ".." resolved (relative to the current
 *                 folder). "" for "". On Windows: the full path in capitals,
 *                 a COM name as \\.\COMn.
 */
#ifndef OS_FILES_H
#define OS_FILES_H

#include <cstdint>
#include <string>

enum { FILE_READ = 0, FILE_APPEND = 1, FILE_PRIVATE = 2, FILE_ANY_OWNER = 4 };

enum FileProblem {
    FILE_OK,
    FILE_CANNOT_OPEN,     // Why: the system's words (missing, no permission)
    FILE_NOT_REGULAR,     // a device, a FIFO, a folder
    FILE_LINK,            // a symbolic link (a reparse point on Windows)
    FILE_NOT_OWN,         // Owner and User: the two accounts (uids or names)
    FILE_OPEN_TO_OTHERS,  // Mode (POSIX) or Who (Windows: the account)
    FILE_CHANGED,         // replaced while it was opened
    FILE_MODE_NOT_SET,    // just made, but its mode could not be set: Why
    FILE_CANNOT_CHECK     // its owner or access cannot be read: Why
};

struct FileRefusal {
    FileProblem Problem = FILE_OK;
    std::string Why, Owner, User, Who;
    unsigned Mode = 0;  // the file's mode bits (POSIX), e.g. 0666
};

int FileOpenOwn(const char *Path, int How, FileRefusal &Refusal);
std::string FileRefusalText(const FileRefusal &Refusal, const std::string &Path, int How);
bool FileEndsInNewline(int Fd);
int64_t FileSize(int Fd);
bool FileCutBack(int Fd, int64_t Size, std::string &Why);
std::string FileIdentity(const std::string &Path);

#endif
