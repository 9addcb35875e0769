// Record files read line by line as they grow.

#include "follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>

#include "files.h"

namespace {

std::string HostName() {
    char Name[256] = {0};
    if (gethostname(Name, sizeof Name - 1) != 0) return "";
    return Name;
}

std::string Hex64(uint64_t V) {
    static const char Digits[] = "0123456789abcdef";
    std::string S(16, '0');
    for (int I = 15; I >= 0; --I, V >>= 4) S[static_cast<size_t>(I)] = Digits[V & 15];
    return S;
}

uint64_t Fnv1a(const std::string &Text) {
    uint64_t H = 14695981039346656037ull;
    for (char Byte : Text) {
        unsigned char C = static_cast<unsigned char>(Byte);
        H ^= C;
        H *= 1099511628211ull;
    }
    return H;
}

}  // namespace

RecordSource::~RecordSource() {
    if (fd_ >= 0) close(fd_);
}

std::unique_ptr<RecordSource> RecordSource::Open(const std::string &Path, std::string &Why) {
    // As intlzr's own files: never a link, a device or a FIFO (looked at
    // before the open, and the open never blocks), never a file others may
    // write; another account's file is taken (the service reads by group).
    FileRefusal Refusal;
    int Fd = FileOpenOwn(Path.c_str(), FILE_READ | FILE_ANY_OWNER, Refusal);
    if (Fd < 0) {
        Why = FileRefusalText(Refusal, Path, FILE_READ);
        return nullptr;
    }
    struct stat St {};
    if (fstat(Fd, &St) != 0) {
        Why = std::strerror(errno);
        close(Fd);
        return nullptr;
    }
    return std::unique_ptr<RecordSource>(new RecordSource(Path, Fd, St.st_dev, St.st_ino));
}

const std::string &RecordSource::Key() {
    if (!key_.empty()) return key_;
    std::string First;
    char Chunk[65536];
    for (int64_t At = 0; First.size() < MaxLineBytes;) {
        ssize_t N = pread(fd_, Chunk, sizeof Chunk, At);
        if (N <= 0) return key_;
        const void *End = memchr(Chunk, '\n', static_cast<size_t>(N));
        if (End) {
            First.append(Chunk, static_cast<size_t>(static_cast<const char *>(End) - Chunk));
            break;
        }
        First.append(Chunk, static_cast<size_t>(N));
        At += N;
    }
    if (First.size() > MaxLineBytes) First.resize(MaxLineBytes);
    key_ = HostName() + ":" + std::to_string(static_cast<unsigned long long>(device_)) + ":" +
           std::to_string(static_cast<unsigned long long>(inode_)) + ":" + Hex64(Fnv1a(First));
    return key_;
}

bool RecordSource::Fits(int64_t ByteAt) {
    if (ByteAt == 0) return true;
    struct stat St {};
    if (ByteAt < 0 || fstat(fd_, &St) != 0 || St.st_size < ByteAt) return false;
    char C = 0;
    return pread(fd_, &C, 1, ByteAt - 1) == 1 && C == '\n';
}

void RecordSource::StartAt(int64_t ByteAt, int64_t Line) {
    started_ = true;
    byte_at_ = read_at_ = ByteAt;
    line_ = first_line_ = Line;
    buf_.clear();
    skipping_ = false;
}

bool RecordSource::Fill() {
    char Chunk[1 << 16];
    ssize_t N = pread(fd_, Chunk, sizeof Chunk, read_at_);
    if (N <= 0) return false;
    buf_.append(Chunk, static_cast<size_t>(N));
    read_at_ += N;
    return true;
}

size_t RecordSource::Read(std::vector<SourceLine> &Out, size_t Max) {
    size_t Given = 0;
    size_t Pos = 0;  // in buf_, the start of the next line
    size_t Cut = std::string::npos;  // in Out, a line cut in this call
    // The rest of a cut line is passed over up to its newline, should that
    // be there, even past Max: the cut line then ends where it ends.
    while (Given < Max || skipping_) {
        size_t Nl = buf_.find('\n', Pos);
        if (Nl == std::string::npos) {
            if (skipping_) {  // the rest of an overlong line: dropped up to its newline
                byte_at_ += static_cast<int64_t>(buf_.size() - Pos);
                buf_.clear();
                Pos = 0;
            } else if (buf_.size() - Pos > MaxLineBytes) {
                SourceLine L;
                L.Text = buf_.substr(Pos, MaxLineBytes);
                L.Number = ++line_;
                L.ByteAt = byte_at_;
                L.Overlong = true;
                byte_at_ += static_cast<int64_t>(buf_.size() - Pos);
                L.ByteEnd = byte_at_;
                Cut = Out.size();
                Out.push_back(std::move(L));
                ++Given;
                buf_.clear();
                Pos = 0;
                skipping_ = true;
            }
            buf_.erase(0, Pos);
            Pos = 0;
            if (!Fill()) break;
            continue;
        }
        size_t Length = Nl - Pos;
        if (skipping_) {
            skipping_ = false;
            byte_at_ += static_cast<int64_t>(Length + 1);
            // The cut line ends at its newline (unless it was handed out by
            // an earlier call, its newline still to come then).
            if (Cut != std::string::npos) Out[Cut].ByteEnd = byte_at_;
            Pos = Nl + 1;
            continue;
        }
        SourceLine L;
        L.Overlong = Length > MaxLineBytes;
        L.Text = buf_.substr(Pos, L.Overlong ? MaxLineBytes : Length);
        L.Number = ++line_;
        L.ByteAt = byte_at_;
        byte_at_ += static_cast<int64_t>(Length + 1);
        L.ByteEnd = byte_at_;
        Out.push_back(std::move(L));
        ++Given;
        Pos = Nl + 1;
    }
    buf_.erase(0, Pos);
    return Given;
}

int64_t RecordSource::Behind() const {
    struct stat St {};
    if (fstat(fd_, &St) != 0) return 0;
    return St.st_size > byte_at_ ? St.st_size - byte_at_ : 0;
}

bool RecordSource::Changed() {
    struct stat St {};
    if (fstat(fd_, &St) != 0) return false;
    int64_t Size = St.st_size;
    bool Moved = Size != size_seen_;
    size_seen_ = Size;
    if (Size < read_at_) {  // cut short: another file now, from its start
        key_.clear();
        started_ = false;
        StartAt(0, 0);
        started_ = false;
    }
    return Moved;
}

std::string RecordWatch::Poll(const std::vector<RecordSource *> &Known) {
    // What is at the path itself: a link planted there is refused by Open.
    elsewhere_ = false;
    struct stat St {};
    if (lstat(path_.c_str(), &St) != 0) {
        if (errno == ENOENT) return "";  // renamed away, the new one not there yet
        return std::strerror(errno);
    }
    if (current_ && current_->Device() == St.st_dev && current_->Inode() == St.st_ino) return "";
    for (RecordSource *K : Known)
        if (K->Device() == St.st_dev && K->Inode() == St.st_ino) {
            elsewhere_ = true;  // read under another name
            return "";
        }
    std::string Why;
    std::unique_ptr<RecordSource> Next = RecordSource::Open(path_, Why);
    if (!Next) return Why;
    if (Next->Device() != St.st_dev || Next->Inode() != St.st_ino) return "";  // replaced meanwhile: next poll
    if (current_) {
        struct timespec T {};
        clock_gettime(CLOCK_MONOTONIC, &T);
        current_->SetIdleSince(static_cast<int64_t>(T.tv_sec) * 1000 + T.tv_nsec / 1000000);
        current_->Rename(path_ + " (rotated)");
        rotated_.push_back(std::move(current_));
    }
    current_ = std::move(Next);
    return "";
}
