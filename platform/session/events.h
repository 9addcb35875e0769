/*
 * events.h - the event stream (--events-fd N): JSON Lines on a descriptor
 * the program inherited, for a station, a line controller or an MES that
 * drives the fixture. One writer, whole lines in order; never a secret.
 *
 *   EventStream::Open   takes the descriptor (made non-blocking); "" or the
 *                       reason it cannot be used ("not an open descriptor")
 *   EventStream::Send   queues one line and writes what the reader takes
 *                       now; never waits. A line that finds the queue full is
 *                       dropped and counted, and a "dropped" event says how
 *                       many once there is room again. A kept line (the
 *                       session, a card's result, a pause, a device failure,
 *                       the end: what a reader counts) has a larger bound, so
 *                       that a reader behind for a while loses stages, not
 *                       results.
 *                       A reader gone ends the stream (Send then returns
 *                       false once)
 *   EventStream::Close  forgets the stream (the descriptor is closed)
 *
 * OS calls, one file per system (events_posix.cpp, events_windows.cpp):
 *   OpenEventDescriptor, WriteEvents, CloseEventDescriptor
 */
#ifndef PLATFORM_EVENTS_H
#define PLATFORM_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <string>

// Lines waiting for a reader that is behind: a whole session's events are
// far less (about 30 lines of 150 bytes a card), a stalled reader is bounded.
constexpr size_t EVENTS_QUEUE_MAX = 64 * 1024;
// Kept lines (about 400 bytes a card) wait up to this: thousands of cards.
constexpr size_t EVENTS_KEPT_MAX = 1024 * 1024;

class EventStream {
  public:
    EventStream() = default;
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;
    ~EventStream() { Close(); }
    std::string Open(long long Descriptor);
    bool IsOpen() const { return open_; }
    // False only when this line found the reader gone (said once by the caller).
    bool Send(const std::string &Line, bool Kept = false);
    long Dropped() const { return dropped_; }
    void Close();

  private:
    void Flush();
    bool open_ = false, gone_ = false;
    int64_t fd_ = -1;
    std::string queue_;
    long dropped_ = 0, unreported_ = 0;
};

// -- OS calls --
// Checks that Descriptor is open for writing and makes writes to it
// non-blocking; "" or the reason.
std::string OpenEventDescriptor(int64_t Descriptor);
// Writes what the descriptor takes now: the bytes written (0 when it takes
// none without waiting), -1 when the reader is gone or the write failed.
long WriteEvents(int64_t Descriptor, const char *Data, size_t Length);
void CloseEventDescriptor(int64_t Descriptor);

#endif
