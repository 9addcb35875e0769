// The record file's lines: a small JSON writer (strings, integers, booleans,
// lists of strings, nested objects) and the appending file.

#include "records.h"

#include "files.h"
#include "text.h"

#include "files.h"

std::string JsonString(const std::string &Text) {
    return "\"" + Printable(Text, Escapes::Json) + "\"";
}

void JsonLine::Key(const char *Name) {
    if (!body_.empty()) body_ += ",";
    body_ += JsonString(Name) + ":";
}

JsonLine &JsonLine::Add(const char *Name, const std::string &Value) {
    Key(Name);
    body_ += JsonString(Value);
    return *this;
}

JsonLine &JsonLine::Add(const char *Name, long long Value) {
    Key(Name);
    body_ += std::to_string(Value);
    return *this;
}

JsonLine &JsonLine::AddBool(const char *Name, bool Value) {
    Key(Name);
    body_ += Value ? "true" : "false";
    return *this;
}

JsonLine &JsonLine::AddStrings(const char *Name, const std::vector<std::string> &Values) {
    Key(Name);
    body_ += "[";
    for (size_t I = 0; I < Values.size(); ++I)
        body_ += (I ? "," : "") + JsonString(Values[I]);
    body_ += "]";
    return *this;
}

JsonLine &JsonLine::AddJson(const char *Name, const std::string &Json) {
    Key(Name);
    body_ += Json;
    return *this;
}

int OpenForAppend(const std::string &Path, std::string &Why) {
    // Only a regular file can be made durable with fdatasync; a file that
    // another user could have prepared (a link, theirs, writable by others)
    // is refused.
    FileRefusal Refusal;
    int Fd = FileOpenOwn(Path.c_str(), FILE_APPEND, Refusal);
    if (Fd < 0) Why = FileRefusalText(Refusal, Path, FILE_APPEND);
    return Fd;
}

std::string RecordFile::Open(const std::string &Path) {
    Close();
    std::string Why;
    fd_ = OpenForAppend(Path, Why);
    if (fd_ < 0) return Why;
    // A line cut short elsewhere (a crash, a power loss) is ended first: only
    // that line is lost, not this session's first one. Looked at and ended
    // while the file is held: another program's record half written is no
    // line cut short.
    HoldRecordFile(fd_, true);
    if (!FileEndsInNewline(fd_)) Why = AppendDurably(fd_, "\n");
    HoldRecordFile(fd_, false);
    if (!Why.empty()) Close();
    return Why;
}

std::string RecordFile::Append(const std::string &Line) {
    if (fd_ < 0) return "the file is not open";
    return AppendDurably(fd_, Line);
}

void RecordFile::Close() {
    if (fd_ >= 0) CloseRecordFile(fd_);
    fd_ = -1;
}
