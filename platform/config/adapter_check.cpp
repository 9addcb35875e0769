// What an adapter's latency timer costs: each answer of a card (about 128
// a good card: every fixture command and every card code waits for one)
// waits for the timer's next run-out, half the timer on average (the model
// of bench/usb_adapter.h and the table of docs/performance.md).

#include "adapter_check.h"

#include <cstdio>

#include "text.h"

namespace {

constexpr int ANSWERS_PER_CARD = 128;

AdapterInfo Found;
int GiveBackMs = -1;  // the timer as it was, while the program holds it at 1 ms

}  // namespace

void AdapterCheckAtStart(const std::string &Root, const std::string &Device) {
    AdapterGiveBack();  // a check again starts from nothing held, nothing found
    Found = AdapterInfo();
    AdapterInfo A;
    if (!AdapterFind(Root, Device, A)) return;
    Found = A;
    if (A.LatencyMs <= 1) return;
    if (A.LatencyWritable && AdapterSetLatency(A, 1)) {
        GiveBackMs = A.LatencyMs;
        Found.LatencyMs = 1;
        return;
    }
    double Seconds = ANSWERS_PER_CARD * (A.LatencyMs - 1) / 2.0 / 1000.0;
    std::fprintf(stderr,
                 "intlzr: %s: the USB adapter's latency timer (%s, %s) is %d ms, which adds about %.1f s to each "
                 "card; set it to 1 ms: %s.\n",
                 Printable(Device).c_str(), Printable(A.Driver).c_str(), Printable(A.Chip).c_str(), A.LatencyMs,
                 Seconds, AdapterLatencyFix(A).c_str());
}

const AdapterInfo &AdapterInUse() { return Found; }

void AdapterGiveBack() {
    if (GiveBackMs < 0) return;
    AdapterInfo A = Found;
    AdapterSetLatency(A, GiveBackMs);
    Found.LatencyMs = GiveBackMs;
    GiveBackMs = -1;
}
