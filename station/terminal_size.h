/*
 * terminal_size.h - what the station needs of its terminal and its own
 * place, one file per platform (station_posix.cpp, station_windows.cpp).
 *
 *   TerminalColumns   standard output's width in columns; 80 when it
 *                     cannot be told
 *   CatchResize       a resize of the terminal is noted (SIGWINCH)
 *   TakeResize        true once after each resize
 *   ProgramBeside     the path of Name in the folder of the running
 *                     program's own executable (never looked up in PATH);
 *                     "" when that folder cannot be told
 */
#ifndef STATION_TERMINAL_SIZE_H
#define STATION_TERMINAL_SIZE_H

#include <cstddef>
#include <string>

size_t TerminalColumns();
void CatchResize();
bool TakeResize();
std::string ProgramBeside(const std::string &Name);

#endif
