/*
 * follow.h - record files read line by line, as they grow (as tail -F).
 *
 *   RecordSource   one open record file (one inode): its identity (Key:
 *                  host, device, inode and a hash of its first line, so that
 *                  a renamed file stays itself and a new file under an old
 *                  name does not), its lines one by one with their number
 *                  and byte position. A last line without its newline is
 *                  waited for, never handed out. A line longer than
 *                  MaxLineBytes is handed out cut, marked Overlong, once
 *                  its newline is there (until then it is waited for too).
 *   RecordWatch    one named path: its current source and the sources that
 *                  log rotation renamed away (read to their end; kept while
 *                  they still grow, since a writer may still append to its
 *                  open descriptor). A file replaced at the path is opened
 *                  from its start; a file cut short (copytruncate) is read
 *                  again from its start.
 *
 * Failures: Open and Poll return "" or the reason, and the file is tried
 * again at the next poll. A path is taken by the rule of intlzr's own files
 * (files.h, FILE_ANY_OWNER): a symbolic link, a device, a FIFO or a file
 * writable by group or others is refused, with the fix in the reason.
 */
#ifndef RECORDS_DB_FOLLOW_H
#define RECORDS_DB_FOLLOW_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

const size_t MaxLineBytes = 1 << 20;

struct SourceLine {
    std::string Text;      // without its newline
    int64_t Number = 0;    // 1 for the file's first line
    int64_t ByteAt = 0;    // where it starts
    int64_t ByteEnd = 0;   // just after its newline
    bool Overlong = false;
};

class RecordSource {
  public:
    RecordSource(const std::string &Path, int Fd, dev_t Device, ino_t Inode)
        : path_(Path), fd_(Fd), device_(Device), inode_(Inode) {}
    RecordSource(const RecordSource &) = delete;
    RecordSource &operator=(const RecordSource &) = delete;
    ~RecordSource();
    // Opens Path (a regular file, as files.h takes it) for reading; nullptr with Why.
    static std::unique_ptr<RecordSource> Open(const std::string &Path, std::string &Why);

    // The identity, once the first line is complete ("" before). Reads the
    // first line without moving on.
    const std::string &Key();
    // Reading goes on from ByteAt (the start of line Line + 1), as stored.
    void StartAt(int64_t ByteAt, int64_t Line);
    // Whether a line ends just before ByteAt (or ByteAt is 0) and the file
    // is that long: a stored position that fits this file.
    bool Fits(int64_t ByteAt);
    // Appends up to Max complete lines to Out; the number appended.
    size_t Read(std::vector<SourceLine> &Out, size_t Max);
    // Bytes in the file not yet handed out.
    int64_t Behind() const;
    // The file grew or shrank since the last look; reads from the start
    // again when it is shorter than what was read (copytruncate).
    bool Changed();

    const std::string &Path() const { return path_; }
    void Rename(const std::string &Path) { path_ = Path; }
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }
    bool Started() const { return started_; }
    int64_t Position() const { return byte_at_; }
    int64_t LinesRead() const { return line_; }
    int64_t FirstLine() const { return first_line_; }  // the line it started after
    int64_t IdleSince() const { return idle_since_; }
    void SetIdleSince(int64_t Ms) { idle_since_ = Ms; }

  private:
    bool Fill();
    std::string path_;
    int fd_;
    dev_t device_;
    ino_t inode_;
    std::string key_;
    bool started_ = false;
    int64_t byte_at_ = 0;   // start of the first byte not yet handed out
    int64_t line_ = 0;      // lines handed out
    int64_t first_line_ = 0;
    int64_t read_at_ = 0;   // file position of the end of buf_
    std::string buf_;       // read, not yet handed out
    bool skipping_ = false; // the rest of an overlong line
    std::string cut_;       // its first MaxLineBytes, until its newline
    int64_t size_seen_ = -1;
    int64_t idle_since_ = 0;
};

class RecordWatch {
  public:
    explicit RecordWatch(const std::string &Path) : path_(Path) {}
    const std::string &Path() const { return path_; }
    // Looks at the path: opens the file if none is open, moves the current
    // source to the rotated ones if the path names another file now. Known
    // lists every source open in the program (one inode is read once).
    std::string Poll(const std::vector<RecordSource *> &Known);
    RecordSource *Current() { return current_.get(); }
    // At the last poll, the path named a file read under another name (a
    // rotated file, also watched under its new name).
    bool ReadElsewhere() const { return elsewhere_; }
    std::vector<std::unique_ptr<RecordSource>> &Rotated() { return rotated_; }

  private:
    std::string path_;
    bool elsewhere_ = false;
    std::unique_ptr<RecordSource> current_;
    std::vector<std::unique_ptr<RecordSource>> rotated_;
};

#endif
