// The record file's OS calls on Windows: a handle of the user's own file
// (files.h), one WriteFile a record at the end of the file (wherever
// another program's append left it; cut back when it stops short),
// FlushFileBuffers to make it durable.

#include <fcntl.h>
#include <io.h>
#include <windows.h>


#include "files.h"
#include "process.h"
#include "records.h"

std::string AppendDurably(int Fd, const std::string &Text) {
    HANDLE H = reinterpret_cast<HANDLE>(_get_osfhandle(Fd));
    // Where the record begins: what a write that stops short adds is cut
    // off again, so that the file holds whole lines only.
    int64_t Begin = FileSize(Fd);
    OVERLAPPED AtTheEnd = {};  // both offsets all ones: the write goes at the end of the file
    AtTheEnd.Offset = 0xFFFFFFFF;
    AtTheEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD Written = 0;
    BOOL Wrote = WriteFile(H, Text.data(), static_cast<DWORD>(Text.size()), &Written, &AtTheEnd);
    DWORD Error = GetLastError();
    if (Written != Text.size()) {
        // Cut only when the file grew by this write alone: had another
        // program appended meanwhile, its line would go too.
        std::string Why;
        if (Written > 0 && Begin >= 0 && FileSize(Fd) == Begin + Written) FileCutBack(Fd, Begin, Why);
        // A second write for the rest could land after another program's line.
        return Wrote ? "the record was written only in part (disk full?)" : ProcessErrorText(Error);
    }
    if (!FlushFileBuffers(H)) return ProcessErrorText(GetLastError());
    return "";
}

void HoldRecordFile(int, bool) {
    // Not held on Windows: the record file's handle may only append, which
    // LockFileEx does not take. A look at the end while another program's
    // record is half written stays possible there.
}

void CloseRecordFile(int Fd) {
    _close(Fd);
}
