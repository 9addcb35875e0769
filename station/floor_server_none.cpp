// Windows: the cross-build has no HTTP library, so the station serves no
// metrics there and says so when asked to.

#include "floor_server.h"

std::string FloorServerMissing() {
    return "the metrics and the wall page (listen, --listen) are not available in the Windows build: take listen "
           "out of the station file, or run the station on Linux";
}

bool StartFloorServer(const std::string &, int, std::string &Why) {
    Why = FloorServerMissing();
    return false;
}

void PublishFloor(const FloorView &) {}

void StopFloorServer() {}
