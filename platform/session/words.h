/*
 * words.h - what the operator reads besides the program's own lines, and
 * how the record file names things: stages, result codes, the device.
 *
 *   StageWords   a stage as the status line shows it ("key 1 of 2")
 *   StageName    a stage as the record file names it ("key")
 *   CodeMeaning  a result code in words (meanings.h, shared with the trace)
 *   DeviceWords  ZEMBREL_DEVICE in words ("/dev/ttyUSB0 (serial device)")
 */
#ifndef PLATFORM_WORDS_H
#define PLATFORM_WORDS_H

#include <string>

#include "meanings.h"

std::string StageWords(int Stage, int Number, int Of);
const char *StageName(int Stage);
std::string DeviceWords(const std::string &Device);

#endif
