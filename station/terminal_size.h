/*
 * terminal_size.h - what the station needs of its terminal and its own
 * place, one file per platform (station_posix.cpp, station_windows.cpp).
 *
 *   TerminalColumns   standard output's width in columns; 80 when it
 *                     cannot be told
 *   TerminalRows      its height in lines; 24 when it cannot be told
 *   CatchResize       a resize of the terminal is noted (SIGWINCH)
 *   TakeResize        true once after each resize
 *   ChildTakesKeys    whether a child's standard input gives it the pause
 *                     key: on POSIX a pseudo-terminal (yes); on Windows a
 *                     pipe, from which intlzr never takes a waiting key (no)
 *   ProgramBeside     the path of Name in the folder of the running
 *                     program's own executable (never looked up in PATH);
 *                     "" when that folder cannot be told
 */
#ifndef STATION_TERMINAL_SIZE_H
#define STATION_TERMINAL_SIZE_H

#include <cstddef>
#include <string>

size_t TerminalColumns();
size_t TerminalRows();
void CatchResize();
bool TakeResize();
bool ChildTakesKeys();
std::string ProgramBeside(const std::string &Name);

#endif
