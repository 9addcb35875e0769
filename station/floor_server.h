/*
 * floor_server.h - the station's read-only HTTP server (civetweb): the wall
 * page at /, its data at /state.json and Prometheus's metrics at /metrics,
 * all from the last snapshot the station published. Its own threads serve;
 * the fixtures never wait on it.
 *
 * Bounds: FLOOR_THREADS connections served at once (more wait in a queue of
 * FLOOR_QUEUE, then in the kernel's backlog), a request's head at most
 * FLOOR_REQUEST_MAX bytes (a larger one is refused), a request that is not
 * whole within FLOOR_REQUEST_MS closed (a client that sends a byte a
 * second), an idle kept-alive connection closed after FLOOR_KEEP_ALIVE_MS.
 * Only GET and HEAD; nothing a client sends is ever shown.
 *
 *   StartFloorServer  listens on Host:Port; false with why (the address in
 *                     use, not an address of this machine)
 *   PublishFloor      the snapshot every later request is answered from
 *   StopFloorServer   closes every connection and the listener
 *   FloorServerMissing  "" where this build has the server, else why not
 *                     (the Windows build: asked before any secret)
 */
#ifndef STATION_FLOOR_SERVER_H
#define STATION_FLOOR_SERVER_H

#include <string>

#include "floor_view.h"

constexpr int FLOOR_THREADS = 8;
constexpr int FLOOR_QUEUE = 16;
constexpr int FLOOR_REQUEST_MAX = 8192;
constexpr int FLOOR_REQUEST_MS = 5000;
constexpr int FLOOR_KEEP_ALIVE_MS = 10000;

bool StartFloorServer(const std::string &Host, int Port, std::string &Why);
void PublishFloor(const FloorView &V);
void StopFloorServer();
std::string FloorServerMissing();

#endif
