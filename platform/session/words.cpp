// The session's words: stages, result codes and devices as the operator and
// the record file read them.

#include "words.h"

#include "device_name.h"
#include "platform.h"
#include "stages.h"
#include "text.h"

std::string StageWords(int Stage, int Number, int Of) {
    if (BaseStage(Stage) == STAGE_KEY) return "key " + std::to_string(Number) + " of " + std::to_string(Of);
    return StageRow(BaseStage(Stage)).Words;
}

const char *StageName(int Stage) {
    return StageRow(BaseStage(Stage)).Record;
}

std::string DeviceWords(const std::string &Device) {
    switch (ParseDeviceName(Device).Kind) {
        case DeviceName::SIMULATED:
            return "simulated bench";
        case DeviceName::NETWORK:
            return Printable(Device) + " (network serial port)";
        default:
            return Printable(Device) + " (serial device)";
    }
}
