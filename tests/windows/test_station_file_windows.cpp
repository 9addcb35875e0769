// The station file in the Windows build: toml++ read there too, COM names
// compared as Windows takes them (any case, with or without \\.\), a device
// named as the station file refused without being opened.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "station_file.h"

namespace {

std::string TempFile(const char *Name, const std::string &Text) {
    char Folder[MAX_PATH];
    GetTempPathA(sizeof Folder, Folder);
    std::string Path = std::string(Folder) + Name;
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
}

TEST(WindowsStationFile, FixturesOnComNamesReadBackAndOneComNameTwiceRefused) {
    std::string Path = TempFile("intlzr-station-good.toml",
                                "name = \"line 3\"\nrecord = \"C:\\\\intlzr\\\\station.jsonl\"\n"
                                "[[fixture]]\nname = \"A\"\ndevice = \"COM3\"\n"
                                "[[fixture]]\nname = \"B\"\ndevice = \"\\\\\\\\.\\\\COM12\"\n");
    Station S;
    std::string Error;
    ASSERT_TRUE(ReadStationFile(Path.c_str(), S, Error)) << Error;
    EXPECT_EQ(S.Record, "C:\\intlzr\\station.jsonl");
    ASSERT_EQ(S.Fixtures.size(), 2u);
    EXPECT_EQ(S.Fixtures[0].Device, "COM3");
    EXPECT_EQ(S.Fixtures[1].Device, "\\\\.\\COM12");
    std::remove(Path.c_str());

    Path = TempFile(
        "intlzr-station-twice.toml",
        "[[fixture]]\nname = \"A\"\ndevice = \"COM3\"\n[[fixture]]\nname = \"B\"\ndevice = \"\\\\\\\\.\\\\com3\"\n");
    EXPECT_FALSE(ReadStationFile(Path.c_str(), S, Error));
    // (a backslash of a path shown doubled, as every message writes it)
    EXPECT_NE(Error.find(":4: fixtures \"A\" (line 1) and \"B\" are both on \\\\\\\\.\\\\com3 (COM3 names the same "
                         "device)"),
              std::string::npos)
        << Error;
    std::remove(Path.c_str());
}

TEST(WindowsStationFile, ADeviceAsTheStationFileIsNeverOpened) {
    for (const char *Device : {"COM1", "NUL", "\\\\.\\COM9"}) {
        Station S;
        std::string Error;
        EXPECT_FALSE(ReadStationFile(Device, S, Error));
        EXPECT_NE(Error.find("a device or a pipe, not a station file"), std::string::npos) << Error;
    }
}

}  // namespace
