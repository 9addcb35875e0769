/*
 * records.h - the record file: JSON Lines, one object a line, appended.
 *
 *   JsonLine        builds one record; Text() is the line with its newline
 *   JsonString      a string as JSON writes it (every control byte, '"', '\\'
 *                   and every byte above 0x7E escaped as \u00XX: the line
 *                   is plain ASCII whatever the device name holds)
 *   RecordFile      the file: Open appends (creating it; the user's own
 *                   regular file only, see files.h; a last line cut short
 *                   is ended with a newline first), Append writes one line
 *                   with one write (cut back to the line's start when it
 *                   stops short) and makes it durable
 *
 * Each call that can fail returns "" on success, else the reason in words
 * (strerror), never a value the record holds.
 *
 * OpenForAppend opens through the user's-own-files helper (files.h); OS
 * calls, one file per system (records_posix.cpp, records_windows.cpp):
 *   AppendDurably, HoldRecordFile, CloseRecordFile
 */
#ifndef PLATFORM_RECORDS_H
#define PLATFORM_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

std::string JsonString(const std::string &Text);

class JsonLine {
  public:
    JsonLine &Add(const char *Key, const std::string &Value);
    JsonLine &Add(const char *Key, const char *Value) { return Add(Key, std::string(Value)); }
    JsonLine &Add(const char *Key, long long Value);
    JsonLine &Add(const char *Key, int Value) { return Add(Key, static_cast<long long>(Value)); }
    JsonLine &Add(const char *Key, long Value) { return Add(Key, static_cast<long long>(Value)); }
    JsonLine &AddBool(const char *Key, bool Value);
    JsonLine &AddStrings(const char *Key, const std::vector<std::string> &Values);
    // Value is already JSON (an object built with another JsonLine's Object()).
    JsonLine &AddJson(const char *Key, const std::string &Json);
    std::string Object() const { return "{" + body_ + "}"; }
    std::string Text() const { return Object() + "\n"; }

  private:
    void Key(const char *Name);
    std::string body_;
};

class RecordFile {
  public:
    RecordFile() = default;
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;
    ~RecordFile() { Close(); }
    std::string Open(const std::string &Path);
    bool IsOpen() const { return fd_ >= 0; }
    std::string Append(const std::string &Line);
    void Close();
    int Descriptor() const { return fd_; }  // tests replace what it refers to

  private:
    int fd_ = -1;
};

// Opens Path for appending (created 0640 less the umask when missing) by
// FileOpenOwn (files.h); the descriptor, or -1 with the reason and its fix
// in Why. Anything but a regular file is refused ("not a regular file"), at
// once, without waiting on a FIFO; so is a symbolic link, another user's
// file and one that others may write.
int OpenForAppend(const std::string &Path, std::string &Why);
// -- OS calls --
// Writes Text with one write, then fdatasync; "" or the reason. A short
// write is a failure, and what it added is cut off again (unless another
// program appended meanwhile), so that the file holds whole lines only.
// The write is made while the file is held (HoldRecordFile), so that no
// other program's look at the file's end sees it half done.
std::string AppendDurably(int Fd, const std::string &Text);
// Holds the file against every other program's AppendDurably and Hold
// (an advisory lock: POSIX flock), or lets it go. The check for a line cut
// short and the newline that ends it are one step under it: a look at the
// end while another program's record is half written would end that record
// a second time (an empty line). Windows: not held (records_windows.cpp).
void HoldRecordFile(int Fd, bool Hold);
void CloseRecordFile(int Fd);

#endif
