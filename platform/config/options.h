/*
 * options.h - the command line: one table of options, read before anything
 * else happens (no setting read, no port touched).
 *
 *   ReadOptions   applies the options; OPTIONS_GO_ON, or the status the
 *                 program ends with (the seam's PlatformExit): 0 after
 *                 --help and --version, --explain-trace's own, 2 for
 *                 anything it does not know (one line, "see intlzr --help")
 *   PrintHelp     every option, every setting and the exit statuses
 *   EventsFdGiven --events-fd's argument, nullptr when not given
 *   AlarmStallGiven --alarm-stall's argument, nullptr when not given
 *   CardsFdGiven  --cards-fd's argument, nullptr when not given
 *   SettingGivenAs the option that set a setting, or the setting's own name
 *
 * An option that overrides a setting puts its value in the environment under
 * the setting's name, so that the settings are read and checked in one place
 * whichever way they came. No secret is ever taken as an option: it would show
 * in the process list.
 */
#ifndef PLATFORM_OPTIONS_H
#define PLATFORM_OPTIONS_H

struct Option {
    const char *Name;      // "--log"
    const char *Argument;  // its argument's name in the help ("PATH"), or nullptr for none
    const char *Setting;   // the setting it overrides, or nullptr
    const char *Value;     // what an option without an argument sets the setting to
    // Called with the argument (or nullptr) when the option does more than
    // set a setting; returns OPTIONS_GO_ON, or the status to end with (a
    // refusal says why on stderr).
    int (*Apply)(const char *Argument);
    const char *Help;
};

constexpr int OPTIONS_GO_ON = -1;
int ReadOptions(int argc, char **argv);
void PrintHelp();
// --events-fd's argument as given, or nullptr without the option.
const char *EventsFdGiven();
const char *AlarmStallGiven();
const char *CardsFdGiven();
// The option that set Setting on this command line ("--log" for
// "ZEMBREL_LOG"), or Setting itself when it came from the environment: what
// a message about its value names.
const char *SettingGivenAs(const char *Setting);

#endif
