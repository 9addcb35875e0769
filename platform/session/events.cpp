// The event stream: one queue of whole lines, written as the reader takes
// them, never waited on.

#include "events.h"

std::string EventStream::Open(long long Descriptor) {
    Close();
    std::string Why = OpenEventDescriptor(Descriptor);
    if (!Why.empty()) return Why;
    fd_ = Descriptor;
    open_ = true;
    return "";
}

void EventStream::Flush() {
    while (!queue_.empty()) {
        long N = WriteEvents(fd_, queue_.data(), queue_.size());
        if (N < 0) {
            gone_ = true;
            queue_.clear();
            return;
        }
        if (N == 0) return;  // the reader is behind: the rest waits for the next event
        queue_.erase(0, static_cast<size_t>(N));
    }
}

bool EventStream::Send(const std::string &Line, bool Kept) {
    if (!open_ || gone_) return true;
    Flush();
    if (gone_) return false;
    size_t Bound = Kept ? EVENTS_KEPT_MAX : EVENTS_QUEUE_MAX;
    if (unreported_ > 0) {
        std::string Note = "{\"event\":\"dropped\",\"count\":" + std::to_string(unreported_) + "}\n";
        if (queue_.size() + Note.size() + Line.size() <= Bound) {
            queue_ += Note;
            unreported_ = 0;
        }
    }
    if (unreported_ > 0 || queue_.size() + Line.size() > Bound) {
        dropped_++;
        unreported_++;
        return true;
    }
    queue_ += Line;
    Flush();
    return !gone_;
}

void EventStream::Close() {
    if (open_) CloseEventDescriptor(fd_);
    open_ = gone_ = false;
    fd_ = -1;
    queue_.clear();
    dropped_ = unreported_ = 0;
}
