// A whole file written safely on Windows: a temporary file made beside it
// (CREATE_NEW: never one that exists), written, flushed, then moved over the
// name (MoveFileEx, replacing). A name that is a link (a reparse point) or a
// folder is refused.

#include <windows.h>

#include <algorithm>
#include <string>

#include "process.h"
#include "report.h"

namespace report {

// The temporary file is removed where the write fails; a console's stop ends
// the program through its own handler.
void RemoveUnfinishedFile() {}

std::string WriteFileReplacing(const std::string &Path, const std::string &Content) {
    return WriteFileReplacingInPieces(Path, [&](const PieceSink &Put) { Put(Content); });
}

std::string WriteFileReplacingInPieces(const std::string &Path, const std::function<void(const PieceSink &)> &Make) {
    if (Path.empty()) return "no file name";
    if (ProcessPathIsDevice(Path.c_str())) return "it is a device, not a file";
    DWORD Attributes = GetFileAttributesA(Path.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES) {
        if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link, which is not followed: name the file itself";
        if (Attributes & FILE_ATTRIBUTE_DIRECTORY) return "it names a folder, not a file";
    }
    std::string Temp;
    HANDLE File = INVALID_HANDLE_VALUE;
    for (unsigned I = 0; I < 100 && File == INVALID_HANDLE_VALUE; ++I) {
        Temp = Path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(I);
        File = CreateFileA(Temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (File == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (File == INVALID_HANDLE_VALUE) return ProcessErrorText(GetLastError());
    std::string Why;
    auto Write = [&](const std::string &Content) {
        size_t Done = 0;
        while (Done < Content.size() && Why.empty()) {
            DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Content.size() - Done, 1u << 20)), Wrote = 0;
            if (!WriteFile(File, Content.data() + Done, Chunk, &Wrote, nullptr) || Wrote == 0) {
                Why = ProcessErrorText(GetLastError());
                break;
            }
            Done += Wrote;
        }
    };
    // Small pieces gathered up to a block; a large one written as it is.
    std::string Gathered;
    Make([&](const std::string &Piece) {
        if (!Why.empty()) return;
        if (Gathered.size() + Piece.size() > (1u << 20)) {
            Write(Gathered);
            Gathered.clear();
        }
        if (Piece.size() >= (1u << 20))
            Write(Piece);
        else
            Gathered += Piece;
    });
    Write(Gathered);
    if (Why.empty() && !FlushFileBuffers(File)) Why = ProcessErrorText(GetLastError());
    CloseHandle(File);
    if (Why.empty() && !MoveFileExA(Temp.c_str(), Path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Why = ProcessErrorText(GetLastError());
    if (!Why.empty()) DeleteFileA(Temp.c_str());
    return Why;
}

}  // namespace report
