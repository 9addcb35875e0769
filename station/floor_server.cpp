// The floor's server on civetweb: one handler answers every request from
// the snapshot last published.

#include "floor_server.h"

#include <civetweb.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex Lock;
FloorView Shown;  // under Lock
mg_context *Server = nullptr;

// Civetweb's own messages (a client gone, a request too large) are not
// the operator's: kept off the station's screen.
int Quiet(const mg_connection *, const char *) {
    return 1;
}

void Answer(mg_connection *C, int Status, const char *Reason, const char *Type, const std::string &Body,
            bool Head, const char *Extra = "") {
    std::string Top = "HTTP/1.1 " + std::to_string(Status) + " " + Reason + "\r\nContent-Type: " + Type +
                      "\r\nContent-Length: " + std::to_string(Body.size()) +
                      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" + Extra + "\r\n";
    mg_write(C, Top.data(), Top.size());
    if (!Head) mg_write(C, Body.data(), Body.size());
}

int Handle(mg_connection *C, void *) {
    const mg_request_info *Info = mg_get_request_info(C);
    const char *Method = Info && Info->request_method ? Info->request_method : "";
    const char *Path = Info && Info->local_uri ? Info->local_uri : "";
    bool Head = std::strcmp(Method, "HEAD") == 0;
    if (!Head && std::strcmp(Method, "GET") != 0) {
        Answer(C, 405, "Method Not Allowed", "text/plain; charset=utf-8", "Only GET and HEAD: this server is read-only.\n",
               false, "Allow: GET, HEAD\r\n");
        return 405;
    }
    FloorView V;
    {
        std::lock_guard<std::mutex> G(Lock);
        V = Shown;
    }
    if (std::strcmp(Path, "/metrics") == 0) {
        Answer(C, 200, "OK", "text/plain; version=0.0.4; charset=utf-8", MetricsText(V), Head);
    } else if (std::strcmp(Path, "/state.json") == 0) {
        Answer(C, 200, "OK", "application/json", StateJson(V), Head);
    } else if (std::strcmp(Path, "/") == 0) {
        Answer(C, 200, "OK", "text/html; charset=utf-8", WallPage(), Head,
               "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
               "connect-src 'self'\r\n");
    } else {
        Answer(C, 404, "Not Found", "text/plain; charset=utf-8", "Not here: the station serves /, /metrics and /state.json.\n",
               Head);
        return 404;
    }
    return 200;
}

}  // namespace

bool StartFloorServer(const std::string &Host, int Port, std::string &Why) {
    if (Server) return true;
    mg_init_library(0);
    std::string Ports = (Host.find(':') != std::string::npos ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
    const std::string Threads = std::to_string(FLOOR_THREADS), Queue = std::to_string(FLOOR_QUEUE),
                      Size = std::to_string(FLOOR_REQUEST_MAX), Timeout = std::to_string(FLOOR_REQUEST_MS),
                      KeepAlive = std::to_string(FLOOR_KEEP_ALIVE_MS);
    const char *Options[] = {"listening_ports", Ports.c_str(),     "num_threads", Threads.c_str(),
                             "connection_queue", Queue.c_str(),    "listen_backlog", Queue.c_str(),
                             "max_request_size", Size.c_str(),     "request_timeout_ms", Timeout.c_str(),
                             "enable_keep_alive", "yes",           "keep_alive_timeout_ms", KeepAlive.c_str(),
                             "linger_timeout_ms", "0",             "enable_directory_listing", "no",
                             nullptr};
    mg_callbacks Callbacks;
    std::memset(&Callbacks, 0, sizeof Callbacks);
    Callbacks.log_message = Quiet;
    mg_init_data Init;
    Init.callbacks = &Callbacks;
    Init.user_data = nullptr;
    Init.configuration_options = Options;
    char Text[256] = "";
    unsigned Code = 0;
    mg_error_data Error;
    Error.code = &Code;
    Error.text = Text;
    Error.text_buffer_size = sizeof Text;
    Server = mg_start2(&Init, &Error);
    if (!Server) {
        Why = "the metrics' server cannot listen on " + Ports + " (" + (Text[0] ? std::string(Text) : "refused") +
              "): give listen (or --listen) a free port of an address of this machine";
        mg_exit_library();
        return false;
    }
    mg_set_request_handler(Server, "/", Handle, nullptr);
    return true;
}

void PublishFloor(const FloorView &V) {
    std::lock_guard<std::mutex> G(Lock);
    Shown = V;
}

std::string FloorServerMissing() {
    return "";
}

void StopFloorServer() {
    if (!Server) return;
    mg_stop(Server);
    Server = nullptr;
    mg_exit_library();
}
