// The station file: good files read back field by field, and a table of bad
// files, each refused on its line with the words of its reason (never a
// value that could be a secret); the file itself refused when it is a pipe,
// a folder or too large, and devices compared without being opened.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "station_file.h"
#include "support/folder_test.h"

namespace {

class StationFileTest : public folder_test::FolderTest {
  protected:
    // Reads Text as a station file; the error ("" when it was taken).
    std::string Read(const std::string &Text, Station &Out) {
        std::string Error;
        bool Ok = ReadStationFile(Write("station.toml", Text).c_str(), Out, Error);
        EXPECT_EQ(Ok, Error.empty()) << Error;
        return Error;
    }
};

const char FOUR_ADAPTERS[] = R"TOML(# line 3: four fixtures, one USB adapter each
name = "line 3"
record = "/var/lib/intlzr/station.jsonl"
batch = "LOT-2026-12"
operator = "J. Doe"
secrets_file = "/etc/intlzr/secrets"
key_components = 3
allow_weak_keys = false

[[fixture]]
name = "A"
device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0"
trace = "/var/log/intlzr/a.trace"

[[fixture]]
name = "B"
device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABD-if00-port0"

[[fixture]]
name = "C"
device = "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0"

[[fixture]]
name = "bench 4 (left)"
device = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"
)TOML";

TEST_F(StationFileTest, FourUsbAdaptersByIdReadBackFieldByField) {
    Station S;
    ASSERT_EQ(Read(FOUR_ADAPTERS, S), "");
    EXPECT_EQ(S.Name, "line 3");
    EXPECT_EQ(S.Record, "/var/lib/intlzr/station.jsonl");
    EXPECT_EQ(S.Batch, "LOT-2026-12");
    EXPECT_EQ(S.Operator, "J. Doe");
    EXPECT_EQ(S.SecretsFile, "/etc/intlzr/secrets");
    EXPECT_EQ(S.KeyComponents, 3);
    EXPECT_FALSE(S.AllowWeakKeys);
    EXPECT_FALSE(S.SimTime);
    struct Want {
        const char *Name, *Device, *Trace;
        int Line;
    } Wanted[] = {
        {"A", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0", "/var/log/intlzr/a.trace", 10},
        {"B", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABD-if00-port0", "", 15},
        {"C", "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0", "", 19},
        {"bench 4 (left)", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "", 23},
    };
    ASSERT_EQ(S.Fixtures.size(), 4u);
    for (size_t I = 0; I < 4; ++I) {
        SCOPED_TRACE(Wanted[I].Name);
        EXPECT_EQ(S.Fixtures[I].Name, Wanted[I].Name);
        EXPECT_EQ(S.Fixtures[I].Device, Wanted[I].Device);
        EXPECT_EQ(S.Fixtures[I].Trace, Wanted[I].Trace);
        EXPECT_EQ(S.Fixtures[I].SimCards, "");
        EXPECT_EQ(S.Fixtures[I].SimAdapter, "");
        EXPECT_EQ(S.Fixtures[I].Line, Wanted[I].Line);
    }
}

TEST_F(StationFileTest, SimulatedFixturesWithScenariosAndNetworkPorts) {
    Station S;
    ASSERT_EQ(Read(R"(sim_time = true
allow_weak_keys = true
key_components = 2
[[fixture]]
name = "s1"
device = "sim"
sim_cards = "ok,badkey:2,nowake"
sim_adapter = "ftdi:1"
[[fixture]]
name = "s2"
device = "sim"
sim_cards = "ok"
[[fixture]]
name = "net"
device = "rfc2217://127.0.0.1:7001"
[[fixture]]
name = "net6"
device = "rfc2217://[::1]:7001"
)",
                   S),
              "");
    EXPECT_TRUE(S.SimTime);
    EXPECT_TRUE(S.AllowWeakKeys);
    EXPECT_EQ(S.KeyComponents, 2);
    // No name: the host's, to its first dot.
    char Host[256] = "";
    ASSERT_EQ(gethostname(Host, sizeof Host - 1), 0);
    std::string Want = std::string(Host).substr(0, std::string(Host).find('.')).substr(0, 32);
    EXPECT_EQ(S.Name, Want);
    EXPECT_FALSE(S.Name.empty());
    EXPECT_EQ(S.Record, "");
    ASSERT_EQ(S.Fixtures.size(), 4u);
    EXPECT_EQ(S.Fixtures[0].SimCards, "ok,badkey:2,nowake");
    EXPECT_EQ(S.Fixtures[0].SimAdapter, "ftdi:1");
    EXPECT_EQ(S.Fixtures[1].Device, "sim");  // each sim is a bench of its own: never the same device
    EXPECT_EQ(S.Fixtures[1].SimCards, "ok");
    EXPECT_EQ(S.Fixtures[1].SimAdapter, "");
    EXPECT_EQ(S.Fixtures[2].Device, "rfc2217://127.0.0.1:7001");
    EXPECT_EQ(S.Fixtures[3].Device, "rfc2217://[::1]:7001");  // same port, another host
    EXPECT_EQ(S.Fixtures[3].Line, 16);
    EXPECT_EQ(S.KeyComponents, 2);
}

TEST_F(StationFileTest, AsManyFixturesAsAStationRunsAndOneMoreRefused) {
    std::string Text;
    for (size_t I = 1; I <= STATION_FIXTURES_MAX; ++I)
        Text += "[[fixture]]\nname = \"F" + std::to_string(I) +
                "\"\ndevice = \"rfc2217://127.0.0.1:" + std::to_string(7000 + I) + "\"\n";
    Station S;
    ASSERT_EQ(Read(Text, S), "");
    EXPECT_EQ(S.Fixtures.size(), STATION_FIXTURES_MAX);
    Text += "[[fixture]]\nname = \"one more\"\ndevice = \"sim\"\n";
    std::string Error = Read(Text, S);
    EXPECT_EQ(Error, dir_ + "/station.toml:" + std::to_string(3 * STATION_FIXTURES_MAX + 1) +
                         ": more than 64 fixtures: a station runs at most 64; make two stations");
    EXPECT_TRUE(S.Fixtures.empty());
}

struct BadFile {
    const char *What;
    const char *Text;
    int Line;
    std::vector<const char *> Words;  // each in the message
};

const char F_A[] = "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n";  // lines 1-3

const BadFile BAD_FILES[] = {
    {"a syntax error", "name = \"line 3\n", 1, {"not TOML", "string", "column"}},
    {"a syntax error further down", "name = \"x\"\n\nrecord = /var/x\n", 3, {"not TOML", "column"}},
    {"a table header given twice", "[[fixture]]\nname=\"A\"\ndevice=\"sim\"\n[fixture]\n", 4, {"not TOML", "fixture"}},
    {"an unknown key at the top",
     "name = \"x\"\nlog = \"a.jsonl\"\n[[fixture]]\nname=\"A\"\ndevice=\"sim\"\n",
     2,
     {"unknown key log", "record, batch, operator", "[[fixture]]"}},
    {"an unknown key in a fixture",
     "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\nport = 3\n",
     4,
     {"unknown key port in a [[fixture]]", "name, device, trace, sim_cards, sim_adapter"}},
    {"a secret's digits typed as a key",
     "0123456701234567 = 1\n",
     1,
     {"unknown key (not shown: it looks like a value, not a key); a station file takes"}},
    {"a line pasted whole as a key in a fixture",
     "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n\"the second key is 7654321076543210\" = 1\n",
     4,
     {"unknown key (not shown: it looks like a value, not a key) in a [[fixture]]"}},
    {"a key of another case", "[[fixture]]\nName = \"A\"\ndevice = \"sim\"\n", 2, {"unknown key Name"}},
    {"an unknown table",
     "[station]\nname = \"x\"\n[[fixture]]\nname=\"A\"\ndevice=\"sim\"\n",
     1,
     {"unknown key station"}},
    {"a name of the wrong type",
     "[[fixture]]\nname = 1\ndevice = \"sim\"\n",
     2,
     {"name must be a string in quotes", "not a number"}},
    {"a device of the wrong type",
     "[[fixture]]\nname = \"A\"\ndevice = [\"sim\"]\n",
     3,
     {"device must be a string", "not a list"}},
    {"a flag of the wrong type",
     "sim_time = \"yes\"\n[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n",
     1,
     {"sim_time must be true or false", "not a string"}},
    {"key_components as a string",
     "key_components = \"2\"\n[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n",
     1,
     {"key_components must be the number 2 or 3"}},
    {"key_components 4",
     "\nkey_components = 4\n[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n",
     2,
     {"key_components is 4", "2 or 3"}},
    {"key_components 1",
     "key_components = 1\n[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n",
     1,
     {"key_components is 1"}},
    {"fixture as a plain table",
     "[fixture]\nname = \"A\"\ndevice = \"sim\"\n",
     1,
     {"fixture must be a [[fixture]] table", "not a table"}},
    {"fixture as a list of names",
     "fixture = [\"A\", \"B\"]\n",
     1,
     {"fixture must be a [[fixture]] table", "not a list"}},
    {"a fixture without a name", "[[fixture]]\ndevice = \"sim\"\n", 1, {"no name", "name = \""}},
    {"a fixture without a device", "name = \"st\"\n[[fixture]]\nname = \"A\"\n", 2, {"no device", "sim, rfc2217"}},
    {"no fixture", "name = \"st\"\nrecord = \"x.jsonl\"\n", 1, {"no fixture", "[[fixture]]"}},
    {"an empty list of fixtures", "name = \"st\"\nfixture = []\n", 2, {"no fixture"}},
    {"a name used twice",
     "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n",
     4,
     {"\"A\" is used twice", "also at line 1", "a name of its own"}},
    {"two fixtures on one device path",
     "[[fixture]]\nname = \"A\"\ndevice = \"/dev/serial/by-id/usb-x\"\n[[fixture]]\nname = \"B\"\n"
     "device = \"/dev/serial/by-id/usb-x\"\n",
     4,
     {"\"A\" (line 1) and \"B\"", "both on /dev/serial/by-id/usb-x", "a device serves one fixture"}},
    {"two fixtures on one network port",
     "[[fixture]]\nname = \"A\"\ndevice = \"rfc2217://Bench1:7001\"\n[[fixture]]\nname = \"B\"\n"
     "device = \"rfc2217://bench1:07001\"\n",
     4,
     {"both on rfc2217://bench1:07001", "rfc2217://Bench1:7001 names the same device"}},
    {"two fixtures on one trace file",
     "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\ntrace = \"/tmp/x.trace\"\n[[fixture]]\nname = \"B\"\n"
     "device = \"sim\"\ntrace = \"/tmp/x.trace\"\n",
     5,
     {"\"A\" (line 1) and \"B\" have one trace file, /tmp/x.trace", "a trace file of its own"}},
    {"the record file as a trace",
     "record = \"/tmp/cards.jsonl\"\n[[fixture]]\nname = \"A\"\ndevice = \"sim\"\ntrace = \"/tmp/cards.jsonl\"\n",
     2,
     {"\"A\" has the record file /tmp/cards.jsonl as its trace"}},
    {"an empty name", "[[fixture]]\nname = \"\"\ndevice = \"sim\"\n", 2, {"is empty", "1 to 32 printable"}},
    {"a name too long",
     "[[fixture]]\nname = \"abcdefghijabcdefghijabcdefghijabc\"\ndevice = \"sim\"\n",
     2,
     {"longer than 32"}},
    {"a name ending in a space", "[[fixture]]\nname = \"A \"\ndevice = \"sim\"\n", 2, {"begins or ends with a space"}},
    {"a name beginning with a space",
     "[[fixture]]\nname = \" A\"\ndevice = \"sim\"\n",
     2,
     {"begins or ends with a space"}},
    {"a name with a control character",
     "[[fixture]]\nname = \"A\\u001b[2J\"\ndevice = \"sim\"\n",
     2,
     {"\"A\\x1b[2J\"", "not printable"}},
    {"a name not in ASCII",
     "[[fixture]]\nname = \"Pr\xc3\xbc"
     "f\"\ndevice = \"sim\"\n",
     2,
     {"not printable"}},
    {"the station's name too long",
     "name = \"abcdefghijabcdefghijabcdefghijabc\"\n[[fixture]]\nname=\"A\"\n"
     "device=\"sim\"\n",
     1,
     {"the station's name", "longer than 32"}},
    {"sim_cards on a real device",
     "[[fixture]]\nname = \"A\"\ndevice = \"/dev/ttyUSB0\"\nsim_cards = \"ok\"\n",
     4,
     {"sim_cards applies to the simulated bench only", "/dev/ttyUSB0", "device = \"sim\""}},
    {"sim_adapter on a network port",
     "[[fixture]]\nname = \"A\"\nsim_adapter = \"ftdi:1\"\ndevice = \"rfc2217://h:1\"\n",
     3,
     {"sim_adapter applies to the simulated bench only"}},
    {"a scenario the bench does not know",
     "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\nsim_cards = \"ok,nosuch\"\n",
     4,
     {"sim_cards:", "nosuch"}},
    {"an adapter model the bench does not know",
     "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\nsim_adapter = \"usb\"\n",
     4,
     {"sim_adapter is malformed", "ftdi:MS"}},
    {"a batch too long",
     "batch = \"abcdefghijabcdefghijabcdefghijabc45678901234567890123456789012345\"\n[[fixture]]\nname=\"A\"\n"
     "device=\"sim\"\n",
     1,
     {"batch is too long (65 bytes)", "at most 64 bytes"}},
    {"an operator too long",
     "operator = \"abcdefghijabcdefghijabcdefghijabc45678901234567890123456789012345\"\n[[fixture]]\nname=\"A\"\n"
     "device=\"sim\"\n",
     1,
     {"operator is too long", "at most 64"}},
    {"a zero byte in a path",
     "record = \"a\\u0000b\"\n[[fixture]]\nname=\"A\"\ndevice=\"sim\"\n",
     1,
     {"record holds a zero byte"}},
    {"a network port without a port",
     "[[fixture]]\nname = \"A\"\ndevice = \"rfc2217://bench1\"\n",
     3,
     {"device \"rfc2217://bench1\" is malformed", "PORT 1 to 65535"}},
    {"a network port out of range",
     "[[fixture]]\nname = \"A\"\ndevice = \"rfc2217://bench1:65536\"\n",
     3,
     {"is malformed", "PORT 1 to 65535"}},
    {"a network host with a space",
     "[[fixture]]\nname = \"A\"\ndevice = \"rfc2217://a b:1\"\n",
     3,
     {"is malformed", "without spaces"}},
    {"an empty device", "[[fixture]]\nname = \"A\"\ndevice = \"\"\n", 3, {"is malformed: it is empty"}},
    // The secrets: refused by name wherever they stand, before any other
    // problem, and their values never shown.
    {"a key at the top",
     "name = \"st\"\nunknown = 1\nkey1 = \"012345670123456701234567\"\n",
     3,
     {"secrets never go in the station file: key1 is one", "secrets_file", "--secrets-fd", "type them at the start"}},
    {"a setting's name in capitals",
     "ZEMBREL_KEY2 = \"765432107654321076543210\"\n"
     "[[fixture]]\nname=\"A\"\n"
     "device=\"sim\"\n",
     1,
     {"secrets never go in the station file: ZEMBREL_KEY2 is one"}},
    {"a PIN in a fixture",
     "[[fixture]]\nname = \"A\"\ndevice = \"sim\"\nPin = \"12345678\"\n",
     4,
     {"secrets never go in the station file: Pin is one"}},
    {"the back-door code in a table of its own",
     "[secrets]\nback_door = \"123456\"\n[[fixture]]\nname=\"A\"\n"
     "device=\"sim\"\n",
     2,
     {"secrets never go in the station file: back_door is one"}},
    {"the back-door code as a setting",
     "[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nzembrel_backdoor = 123456\n",
     4,
     {"zembrel_backdoor is one"}},
};

TEST_F(StationFileTest, BadFilesRefusedOnTheirLineWithTheirReason) {
    for (const BadFile &B : BAD_FILES) {
        SCOPED_TRACE(B.What);
        Station S;
        S.Name = "left over";
        std::string Error = Read(B.Text, S);
        std::string Lead = dir_ + "/station.toml:" + std::to_string(B.Line) + ": ";
        EXPECT_EQ(Error.rfind(Lead, 0), 0u) << Error;
        for (const char *W : B.Words)
            EXPECT_NE(Error.find(W), std::string::npos) << "\"" << W << "\" not in: " << Error;
        EXPECT_EQ(Error.find('\n'), std::string::npos) << Error;
        // No value that could be a secret is ever shown.
        for (const char *Secret : {"0123456701234567", "7654321076543210", "12345678", "123456"})
            EXPECT_EQ(Error.find(Secret), std::string::npos) << Error;
        EXPECT_EQ(S.Name, "");
        EXPECT_TRUE(S.Fixtures.empty());
    }
}

// A syntax error is told by its line and column in words of our own: the
// parser's words quote the text it stumbled on, here a key typed without
// quotes, in each form a number or a string can take, under each form of key.
TEST_F(StationFileTest, ASyntaxErrorNeverShowsTheFilesText) {
    const std::string KEY = "376354332310276254232210";
    struct Case {
        std::string Text;
        int Line;
        const char *Words;
    } Cases[] = {
        {"key2 = " + KEY + "\n", 1, "not TOML at column 32, in a number: too large for 64 bits"},
        {"\"key2\" = 0o" + KEY + "\n", 1, "in a number: too large for 64 bits"},
        {"'pin' = 0x" + KEY + "\n", 1, "in a number: too large for 64 bits"},
        {"a.backdoor = 0b" + std::string(70, '1') + "\n", 1, "in a number: too large for 64 bits"},
        {"key1 = " + KEY.substr(0, 10) + "." + KEY.substr(10) + "e99999\n", 1, "in a number:"},
        {"key2 = " + KEY.substr(0, 10) + "." + KEY.substr(10) + ".1\n", 1, "in a number:"},
        {"pin = 3763-54-33\n", 1, "in a date: out of range"},
        {"pin = 1979-05-27T37:63:54\n", 1, "in a time: out of range"},
        {"key2 = \"" + KEY + "\n", 1, "in a string:"},
        {"key2 = '" + KEY + "\n", 1, "in a string in single quotes:"},
        {"key2 = \"\"\"" + KEY + "\n", 1, "in a string: the file ends before it is closed"},
        {"\n\nkey2 = '''" + KEY + "\n", 3, "the file ends before it is closed"},
        {"key2 = \"" + KEY.substr(0, 7) + "\\q" + KEY.substr(7) + "\"\n", 1, "a backslash escape TOML does not know"},
        {"key2 = \"\\U" + KEY.substr(0, 8) + "\"\n", 1, "not TOML at column"},
        {"key2 = 3763_5433_2310_2762_5423_2210_\n", 1, "an underscore not between two digits"},
        {"key2 = 0" + KEY + "\n", 1, "a number that begins with 0"},
        {"key2 = " + KEY + "x\n", 1, "in a number:"},
        {"key2 = +-" + KEY + "\n", 1, "not TOML at column"},
        {"key2 = tru" + KEY + "\n", 1, "in true or false:"},
        {"key2 = [" + KEY + "\n", 1, "in a number: too large"},
        {"x = {key2 = " + KEY + "\n", 1, "in a number: too large"},
        {"key2 " + KEY + "\n", 1, "a key needs = and a value"},
        {"key2 = " + KEY.substr(0, 12) + " " + KEY.substr(12) + "\n", 1, "in a key = value line"},
        {KEY + "\n", 1, "a key needs = and a value"},
        {"[" + KEY + "\n", 1, "in a table header"},
        {"key2 = \"a\"\nkey2 = \"" + KEY + "\"\n", 2, "given a second time"},
        {std::string(F_A) + "pin = " + KEY + "\n", 4, "too large for 64 bits"},
        {"k\xc3\xa9y2 = " + KEY + "\n", 1, "not a station file at column 2: a character that is not ASCII outside quotes"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Text.substr(0, 60));
        Station S;
        std::string Error = Read(C.Text, S);
        std::string Lead = dir_ + "/station.toml:" + std::to_string(C.Line) + ": not ";
        ASSERT_EQ(Error.rfind(Lead, 0), 0u) << Error;
        EXPECT_NE(Error.find(C.Words), std::string::npos) << Error;
        const std::string Told = Error.substr(dir_.size());
        for (size_t I = 0; I + 6 <= KEY.size(); ++I)
            EXPECT_EQ(Told.find(KEY.substr(I, 6)), std::string::npos) << Error;
        EXPECT_EQ(Told.find("1111111111"), std::string::npos) << Error;
        EXPECT_EQ(Told.find("2762"), std::string::npos) << Error;
        EXPECT_EQ(Told.find("key2"), std::string::npos) << Error;
    }
}

std::string Dotted(size_t N, const char *Between) {
    std::string Key = "a";
    for (size_t I = 1; I < N; ++I)
        Key += std::string(Between) + "a";
    return Key;
}

std::string Nested(int N, const char *Open, const char *Close) {
    std::string Text;
    for (int I = 0; I < N; ++I)
        Text += Open;
    Text += "1";
    for (int I = 0; I < N; ++I)
        Text += Close;
    return Text;
}

// Texts that crash toml++ (a stack overflow) or reach undefined behaviour
// in it (a character outside ASCII where it looks for a blank) are refused
// before it is given them, on their line and column; what toml++ takes
// safely is left to it, with strings and comments followed as it follows
// them.
TEST_F(StationFileTest, WhatTheParserCannotTakeIsRefusedBeforeIt) {
    const std::string DEEP = "tables, lists or dotted keys nested more than 32 deep";
    const std::string NOT_ASCII = "a character that is not ASCII outside quotes";
    const std::string AFTER_BACKSLASH = "not ASCII after a backslash in a string in triple quotes";
    struct Case {
        std::string Text;
        int Line, Column;  // Column 0: any; -1: a refusal of the parser's or of the keys
        std::string Words;  // "" for a file taken
    } Cases[] = {
        {"[" + Dotted(40000, ".") + "]\n", 1, 65, DEEP},
        {"\n[[" + Dotted(40000, " . ") + "]]\n", 2, 0, DEEP},
        {Dotted(40000, ".") + " = 1\n", 1, 64, DEEP},
        {"a = " + Nested(40, "[", "]") + "\n", 1, 0, DEEP},
        {"a = " + Nested(40, "{b=", "}") + "\n", 1, 0, DEEP},
        {"a = [1,\n2,\n[{x.y.z = " + Nested(35, "[", "]") + "}]]\n", 3, 0, DEEP},
        {"[" + Dotted(32, ".") + "]\n", 1, -1, "unknown key a"},  // as deep as is taken
        {"[" + Dotted(33, ".") + "]\n", 1, 0, DEEP},
        {"n\xc3\xa4me = \"x\"\n", 1, 2, NOT_ASCII},
        {F_A + std::string("\xe2\x82\xac\n"), 4, 1, NOT_ASCII},
        {"name = true\xc3\xa4\n", 1, 12, NOT_ASCII},
        {"name = [1,\xc3\xa4]\n", 1, 11, NOT_ASCII},
        {"a.\xc3\xa4 = 1\n", 1, 3, NOT_ASCII},
        {"\xff = 1\n", 1, 1, NOT_ASCII},
        // A number, a date or a word is read by toml++ to its end, quotes
        // and all, before it is judged (found by the fuzzer).
        {"x = 07`1770od0\"Pr\xc3\xbcin'\n", 1, 18, NOT_ASCII},
        {"d = 1979-05-27 1\"\xc3\xa4\"\n", 1, 18, NOT_ASCII},
        {"x = \"\"\"a\\\n   \xc3\xa4\"\"\"\n", 2, 4, AFTER_BACKSLASH},
        {"x = \"\"\"\\\xc3\xa4\"\"\"\n", 1, 9, AFTER_BACKSLASH},
        // Taken by the guard: outside ASCII within quotes and comments.
        {"# Pr\xc3\xbc" "fstand\n" + std::string(F_A) + "trace = \"Pr\xc3\xbc" "f.trace\"\n", 0, -1, ""},
        {"\"n\xc3\xa4me\" = 1\n", 1, -1, "unknown key n\\xc3\\xa4me"},
        {"n = '''a\\\n \xc3\xa4'''\n", 1, -1, "unknown key n"},
        // Strings and comments the guard must follow as the parser does, or
        // the deep header after them would reach the parser.
        {"n = \"\"\"a\"\"\"\"\"\n[" + Dotted(40, ".") + "]\n", 2, 0, DEEP},
        {"n = \"a\\\"b\"\n[" + Dotted(40, ".") + "]\n", 2, 0, DEEP},
        {"n = 'a\\'\n[" + Dotted(40, ".") + "]\n", 2, 0, DEEP},
        {"# \"\n[" + Dotted(40, ".") + "]\n", 2, 0, DEEP},
        {"n = \"\"\"\n\"\"\"\n[" + Dotted(40, ".") + "]\n", 3, 0, DEEP},
        {"n = [\n# ]\n1]\n[" + Dotted(40, ".") + "]\n", 4, 0, DEEP},
        {"\"" + Dotted(40, ".") + "\" = 1\n", 1, -1, "unknown key"},  // dots in quotes are no depth
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Text.substr(0, 70));
        Station S;
        std::string Error = Read(C.Text, S);
        if (C.Words.empty()) {
            EXPECT_EQ(Error, "");
            continue;
        }
        std::string Lead = dir_ + "/station.toml:" + std::to_string(C.Line) + ": ";
        if (C.Column >= 0)
            Lead += "not a station file at column " + (C.Column ? std::to_string(C.Column) + ": " : "");
        EXPECT_EQ(Error.rfind(Lead, 0), 0u) << Error;
        EXPECT_NE(Error.find(C.Words), std::string::npos) << Error;
    }
}

// Two names of one device are one device; resolving the names never opens
// it: the device here is a FIFO, which an open would wait on for ever.
TEST_F(StationFileTest, TwoNamesOfOneDeviceFoundWithoutOpeningIt) {
    std::string Fifo = dir_ + "/ttyUSB0";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir_ + "/by-id").c_str(), 0700), 0);
    std::string Link = dir_ + "/by-id/usb-FTDI_A10K1ABC-if00-port0";
    ASSERT_EQ(symlink("../ttyUSB0", Link.c_str()), 0);
    Station S;
    std::string Error = Read("[[fixture]]\nname = \"A\"\ndevice = \"" + Fifo +
                                 "\"\n\n[[fixture]]\nname = \"B\"\ndevice = \"" + Link + "\"\n",
                             S);
    EXPECT_EQ(Error.rfind(dir_ + "/station.toml:5: fixtures \"A\" (line 1) and \"B\" are both on " + Link + " (" + Fifo +
                              " names the same device)",
                          0),
              0u)
        << Error;
    // Another adapter beside it is another device.
    std::string Other = dir_ + "/ttyUSB1";
    ASSERT_EQ(mkfifo(Other.c_str(), 0600), 0);
    EXPECT_EQ(Read("[[fixture]]\nname = \"A\"\ndevice = \"" + Link + "\"\n[[fixture]]\nname = \"B\"\ndevice = \"" +
                       Other + "\"\n",
                   S),
              "");
    EXPECT_EQ(S.Fixtures.size(), 2u);
}

// Traces and the record file are compared by what their paths name: the
// same file written two ways, a link to it, another name of it, relative
// ones from the folder the station is started in, the record file from
// ZEMBREL_LOG too; and any two fixtures, not only the first and another.
TEST_F(StationFileTest, TracesAndTheRecordFileComparedByWhatTheyName) {
    char Here[4096];
    ASSERT_NE(getcwd(Here, sizeof Here), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("sub", 0700), 0);
    Write("kept.trace", "");
    ASSERT_EQ(symlink("kept.trace", (dir_ + "/link.trace").c_str()), 0);
    ASSERT_EQ(link((dir_ + "/kept.trace").c_str(), (dir_ + "/hard.trace").c_str()), 0);
    auto Fixtures = [](std::vector<std::string> Traces) {
        std::string Text;
        const char *Names[] = {"A", "B", "C"};
        for (size_t I = 0; I < Traces.size(); ++I)
            Text += std::string("[[fixture]]\nname = \"") + Names[I] + "\"\ndevice = \"sim\"\ntrace = \"" + Traces[I] +
                    "\"\n";
        return Text;
    };
    struct Case {
        std::string Text, Log;  // Log: ZEMBREL_LOG, "" unset
        std::string Error;      // after "PATH:", "" for taken
    } Cases[] = {
        {"record = \"rr.jsonl\"\n" + Fixtures({"./rr.jsonl"}), "",
         "2: the fixture \"A\" has the record file rr.jsonl as its trace"},
        {"record = \"" + dir_ + "/rr.jsonl\"\n" + Fixtures({"sub/../rr.jsonl"}), "", "2: the fixture \"A\" has the record"},
        {Fixtures({"./rr.jsonl"}), "rr.jsonl", "1: the fixture \"A\" has the record file rr.jsonl (ZEMBREL_LOG) as its trace"},
        {Fixtures({dir_ + "//rr.jsonl"}), "./rr.jsonl", "1: the fixture \"A\" has the record file ./rr.jsonl (ZEMBREL_LOG)"},
        {"record = \"other.jsonl\"\n" + Fixtures({"rr.jsonl"}), "rr.jsonl", ""},  // the station file's record is the one
        {Fixtures({"t.trace", "./t.trace"}), "", "5: fixtures \"A\" (line 1) and \"B\" have one trace file, ./t.trace"},
        {Fixtures({"kept.trace", "link.trace"}), "", "5: fixtures \"A\" (line 1) and \"B\" have one trace file"},
        {Fixtures({"kept.trace", "hard.trace"}), "", "5: fixtures \"A\" (line 1) and \"B\" have one trace file"},
        {Fixtures({"a.trace", "sub/t.trace", "sub/./t.trace"}), "",
         "9: fixtures \"B\" (line 5) and \"C\" have one trace file"},
        {Fixtures({"a.trace", "sub/t.trace", "t.trace"}), "", ""},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Text + " ZEMBREL_LOG=" + C.Log);
        if (C.Log.empty()) unsetenv("ZEMBREL_LOG");
        else setenv("ZEMBREL_LOG", C.Log.c_str(), 1);
        Station S;
        std::string Error = Read(C.Text, S);
        if (C.Error.empty()) EXPECT_EQ(Error, "");
        else EXPECT_EQ(Error.rfind(dir_ + "/station.toml:" + C.Error, 0), 0u) << Error;
    }
    unsetenv("ZEMBREL_LOG");
    ASSERT_EQ(chdir(Here), 0);
}

// One device under two names where the node exists: two nodes of one
// device (its numbers), a link, two ways of writing its path; looked at
// with stat alone, never opened. Any two fixtures, not only the first.
TEST_F(StationFileTest, OneDeviceUnderTwoNamesFoundByWhatItIs) {
    struct stat St;
    std::vector<std::pair<std::string, std::string>> Pairs = {
        {"/dev/null", dir_ + "/null-link"},
        {"/dev/null", "/dev/../dev/./null"},
    };
    ASSERT_EQ(symlink("/dev/null", (dir_ + "/null-link").c_str()), 0);
    // Two nodes of one device: the pseudo-terminals' multiplexer, where the
    // system has both, and a node made here where it may be made.
    if (stat("/dev/pts/ptmx", &St) == 0 && lstat("/dev/ptmx", &St) == 0 && !S_ISLNK(St.st_mode))
        Pairs.push_back({"/dev/ptmx", "/dev/pts/ptmx"});
    if (mknod((dir_ + "/null-node").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        Pairs.push_back({"/dev/null", dir_ + "/null-node"});
    ASSERT_GE(Pairs.size(), 3u) << "neither two nodes of one device to compare";
    for (const auto &P : Pairs) {
        SCOPED_TRACE(P.first + " and " + P.second);
        Station S;
        std::string Error = Read("[[fixture]]\nname = \"A\"\ndevice = \"sim\"\n[[fixture]]\nname = \"B\"\ndevice = \"" +
                                     P.first + "\"\n[[fixture]]\nname = \"C\"\ndevice = \"" + P.second + "\"\n",
                                 S);
        EXPECT_EQ(Error, dir_ + "/station.toml:7: fixtures \"B\" (line 4) and \"C\" are both on " + P.second + " (" +
                             P.first + " names the same device); a device serves one fixture: name each fixture's own");
    }
    Station S;
    EXPECT_EQ(Read("[[fixture]]\nname = \"A\"\ndevice = \"/dev/null\"\n[[fixture]]\nname = \"B\"\ndevice = \"/dev/zero\"\n",
                   S),
              "");
}

// Each name once, whichever two fixtures share one.
TEST_F(StationFileTest, ANameUsedTwiceByAnyTwoFixtures) {
    Station S;
    EXPECT_EQ(Read(std::string(F_A) + "[[fixture]]\nname = \"B\"\ndevice = \"sim\"\n[[fixture]]\nname = \"B\"\n"
                                      "device = \"sim\"\n",
                   S),
              dir_ + "/station.toml:7: the fixture name \"B\" is used twice (also at line 4); give each fixture a name "
                    "of its own");
}

TEST_F(StationFileTest, TheFileItselfRefusedWhenNotAFileOrTooLarge) {
    std::string Fifo = dir_ + "/station.fifo";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    std::string Big = Write("big.toml", "# " + std::string(1 << 20, 'x') + "\n" + F_A);
    std::string Fits = Write("fits.toml", "#" + std::string((1 << 20) - 1 - sizeof F_A, 'x') + "\n" + F_A);
    struct Case {
        std::string Path;
        const char *Words;
    } Cases[] = {
        {Fifo, "a device or a pipe, not a station file"},
        {"/dev/null", "a device or a pipe"},
        {dir_, "a folder, not a station file"},
        {Big, "larger than 1 MiB"},
        {dir_ + "/missing.toml", "No such file or directory"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Path);
        Station S;
        std::string Error;
        EXPECT_FALSE(ReadStationFile(C.Path.c_str(), S, Error));
        EXPECT_EQ(Error.rfind(C.Path + ": the station file cannot be read: ", 0), 0u) << Error;
        EXPECT_NE(Error.find(C.Words), std::string::npos) << Error;
    }
    Station S;
    std::string Error;
    EXPECT_TRUE(ReadStationFile(Fits.c_str(), S, Error)) << Error;
    EXPECT_EQ(S.Fixtures.size(), 1u);
}

TEST_F(StationFileTest, APathWithControlBytesIsShownEscaped) {
    std::string Path = Write("bad\x1b[2J.toml", "log = 1\n");
    Station S;
    std::string Error;
    EXPECT_FALSE(ReadStationFile(Path.c_str(), S, Error));
    EXPECT_EQ(Error.rfind(dir_ + "/bad\\x1b[2J.toml:1: unknown key log", 0), 0u) << Error;
}

}  // namespace

namespace {

// Each fixture's card identity source: a scanner of its own or the simulated
// scanner, its pattern and scans read back; what a station cannot give its
// child, or a scanner on another's port, refused on its line.
TEST_F(StationFileTest, EachFixturesIdentitySourceReadBackAndWhatCannotServeRefused) {
    Station S;
    ASSERT_EQ(Read(R"([[fixture]]
name = "A"
device = "/dev/serial/by-id/usb-FTDI_A"
identity = "scanner:/dev/serial/by-id/usb-Honeywell_scanner_1"
identity_pattern = "ZB[0-9]*"
[[fixture]]
name = "B"
device = "sim"
identity = "sim"
sim_scans = "ok,again,bad:2"
[[fixture]]
name = "C"
device = "sim"
identity = "scanner:rfc2217://10.0.0.9:7002"
)",
                   S),
              "");
    ASSERT_EQ(S.Fixtures.size(), 3u);
    EXPECT_EQ(S.Fixtures[0].Identity, "scanner:/dev/serial/by-id/usb-Honeywell_scanner_1");
    EXPECT_EQ(S.Fixtures[0].IdentityPattern, "ZB[0-9]*");
    EXPECT_EQ(S.Fixtures[1].Identity, "sim");
    EXPECT_EQ(S.Fixtures[1].SimScans, "ok,again,bad:2");
    EXPECT_EQ(S.Fixtures[2].Identity, "scanner:rfc2217://10.0.0.9:7002");
    struct Case {
        const char *Text;
        int Line;
        const char *Says;
    } Cases[] = {
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity=\"terminal\"\n", 4, "has no terminal of its own"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity=\"fd:5\"\n", 4, "is for a single intlzr"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity=\"scanner:sim\"\n", 4, "the simulated bench's scanner is"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity=\"scanner:rfc2217://h:0\"\n", 4, "the scanner's device is malformed"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"/dev/ttyUSB0\"\nidentity=\"sim\"\n", 4, "identity \"sim\" is the simulated bench's scanner"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity_pattern=\"ZB*\"\n", 4, "identity_pattern applies with an identity source only"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity=\"sim\"\nidentity_pattern=\"[ZB\"\n", 5, "identity_pattern is malformed: a [ is not closed"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nsim_scans=\"ok\"\n", 4, "sim_scans applies to the simulated scanner only"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity=\"sim\"\nsim_scans=\"twice\"\n", 5, "sim_scans: unknown scan"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"rfc2217://h:7000\"\n[[fixture]]\nname=\"B\"\ndevice=\"sim\"\n"
         "identity=\"scanner:rfc2217://H:7000\"\n",
         4, "fixture \"B\"'s scanner rfc2217://H:7000 is also the device of fixture \"A\" (line 1)"},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity=\"scanner:rfc2217://h:7005\"\n[[fixture]]\nname=\"B\"\n"
         "device=\"sim\"\nidentity=\"scanner:rfc2217://h:7005\"\n",
         5, "is also the scanner of fixture \"A\""},
        {"[[fixture]]\nname=\"A\"\ndevice=\"sim\"\nidentity=\"scanner:rfc2217://h:7005\"\n[[fixture]]\nname=\"B\"\n"
         "device=\"rfc2217://h:7005\"\n",
         1, "fixture \"A\"'s scanner rfc2217://h:7005 is also the device of fixture \"B\""},
    };
    for (const Case &C : Cases) {
        Station Out;
        std::string Error = Read(C.Text, Out);
        EXPECT_EQ(Error.rfind(dir_ + "/station.toml:" + std::to_string(C.Line) + ": ", 0), 0u) << C.Text << "\n" << Error;
        EXPECT_NE(Error.find(C.Says), std::string::npos) << C.Says << "\n" << Error;
    }
}

}  // namespace
