/*
 * console.h - the console behind ConsolePrintf, ConsoleError and the keys:
 * the interface each console backend offers (a terminal or console window,
 * piped input; tests: a scripted keyboard with a captured screen), the one
 * in use, and the formatted output every layer writes through.
 *
 *   Console             the backend interface
 *   UseConsole          puts a console in use (the seam; nullptr: none)
 *   ConsoleInUse        the console in use, or nullptr
 *   WatchConsoleOutput  calls Before and After around each line written
 *                       (the session erases its status line before any
 *                       other output, puts its lines before the summary's
 *                       prompt and counts the result lines after)
 *   ConsolePrintf, ConsoleError (declared in platform.h) write here; with
 *                       no console in use, to standard output and error
 *   ConsoleUseProgramName  the program the messages are from: a message of
 *                       ConsoleError's that begins "intlzr: " (the layers'
 *                       own, such as the secrets') begins with this name
 *                       instead (intlzr-station takes the secrets with
 *                       intlzr's layers, and its user ran intlzr-station)
 *
 * Output never fails: errors are ignored, as on a terminal that went away.
 */
#ifndef PLATFORM_CONSOLE_H
#define PLATFORM_CONSOLE_H

class Console {
  public:
    virtual ~Console() = default;
    virtual void Clear() = 0;
    virtual void Out(const char *Text) = 0;
    virtual void Err(const char *Text) = 0;
    // True when Out would not wait now. Output that can be left out (the
    // status line, drawn again a second later) is skipped otherwise, so a
    // stalled terminal never holds up the line traffic.
    virtual bool OutReady() { return true; }
    virtual bool KeyWaiting() = 0;
    // Blocks for one key; -1 when no key can come any more (end of input),
    // -2 when a signal woke the wait.
    virtual int GetKey() = 0;
    // Drops the keys that wait to be read (typed ahead or pasted), so that
    // only what is typed after a prompt answers it; where input is no
    // terminal, nothing.
    virtual void DiscardInput() {}
    // The way out: give the terminal back as it was.
    virtual void Restore() {}
    // True when keys come from a terminal (secrets can be typed on it).
    virtual bool InputIsTerminal() { return false; }
    // The width of the screen in columns; 80 when it cannot be told.
    virtual int Columns() { return 80; }
    // True once after the screen changed its size (its width then read
    // again); where no change is reported, never (the width is then read
    // at each redraw).
    virtual bool TakeResize() { return false; }
};

// Con must stay alive while in use.
void UseConsole(Console *Con);
void ConsoleUseProgramName(const char *Name);
Console *ConsoleInUse();

// Before and After each get the text written and whether it goes to
// standard output.
struct ConsoleOutputWatch {
    void (*Before)(const char *Text, bool ToStdout) = nullptr;
    void (*After)(const char *Text, bool ToStdout) = nullptr;
};
void WatchConsoleOutput(ConsoleOutputWatch Watch);

#endif
