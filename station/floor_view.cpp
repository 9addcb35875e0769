// The station's snapshot as Prometheus's text format, as the wall page's
// JSON, and the wall page itself.

#include "floor_view.h"

#include <cstdio>

const double CYCLE_BOUNDS_S[CYCLE_BOUNDS] = {1, 2, 3, 4, 5, 6, 8, 10, 15, 20, 30, 60};

namespace {

std::string Number(double X) {
    char Text[40];
    std::snprintf(Text, sizeof Text, "%.17g", X);
    return Text;
}

std::string Header(const char *Name, const char *Type, const char *Help) {
    return std::string("# HELP ") + Name + " " + Help + "\n# TYPE " + Name + " " + Type + "\n";
}

// A text as a JSON string: control bytes, '"', '\' and every byte outside
// printable ASCII escaped, so the page's data is ASCII.
std::string JsonText(const std::string &Text) {
    std::string Out = "\"";
    for (char Byte : Text) {
        unsigned char C = static_cast<unsigned char>(Byte);
        if (C == '"' || C == '\\') {
            Out += '\\';
            Out += static_cast<char>(C);
        } else if (C < 0x20 || C > 0x7e || C == '<' || C == '>' || C == '&') {
            char U[8];
            std::snprintf(U, sizeof U, "\\u%04x", C);
            Out += U;
        } else {
            Out += static_cast<char>(C);
        }
    }
    return Out + "\"";
}

}  // namespace

std::string LabelValue(const std::string &Text) {
    std::string Out;
    for (char Byte : Text) {
        unsigned char C = static_cast<unsigned char>(Byte);
        if (C == '\\') Out += "\\\\";
        else if (C == '"') Out += "\\\"";
        else if (C == '\n') Out += "\\n";
        else if (C < 0x20 || C > 0x7e) Out += '?';
        else Out += static_cast<char>(C);
    }
    return Out;
}

std::string MetricsText(const FloorView &V) {
    std::string M;
    M += Header("intlzr_station_cards_total", "counter",
                "Cards in the record file, by fixture and result code (0 passed, -1 ... -11 failed).");
    for (const FixtureView &F : V.Fixtures)
        for (int C = 0; C < RESULT_CODES; ++C)
            M += "intlzr_station_cards_total{fixture=\"" + LabelValue(F.Name) + "\",code=\"" +
                 std::to_string(-C) + "\"} " + std::to_string(F.CodeCards[C]) + "\n";
    M += Header("intlzr_station_card_cycle_seconds", "histogram",
                "A card's cycle, from seated to the end of its run, by fixture.");
    for (const FixtureView &F : V.Fixtures) {
        std::string Label = "fixture=\"" + LabelValue(F.Name) + "\"";
        long Below = 0;
        for (int B = 0; B < CYCLE_BOUNDS; ++B) {
            Below += F.CycleBuckets[B];
            M += "intlzr_station_card_cycle_seconds_bucket{" + Label + ",le=\"" + Number(CYCLE_BOUNDS_S[B]) +
                 "\"} " + std::to_string(Below) + "\n";
        }
        M += "intlzr_station_card_cycle_seconds_bucket{" + Label + ",le=\"+Inf\"} " + std::to_string(F.CycleCount) +
             "\n";
        M += "intlzr_station_card_cycle_seconds_sum{" + Label + "} " + Number(F.CycleSumS) + "\n";
        M += "intlzr_station_card_cycle_seconds_count{" + Label + "} " + std::to_string(F.CycleCount) + "\n";
    }
    M += Header("intlzr_station_fixture_state", "gauge",
                "1 for the fixture's state now (running, paused, ended, stopped), 0 for the others.");
    for (const FixtureView &F : V.Fixtures)
        for (const char *State : {"running", "paused", "ended", "stopped"})
            M += "intlzr_station_fixture_state{fixture=\"" + LabelValue(F.Name) + "\",state=\"" + State + "\"} " +
                 (F.State == State ? "1" : "0") + "\n";
    M += Header("intlzr_station_alarm", "gauge",
                "1 while the fixture's alarm is raised (failures in a row, low yield, stalled, ended), else 0.");
    for (const FixtureView &F : V.Fixtures)
        for (int K = 0; K < ALARM_KINDS; ++K)
            M += "intlzr_station_alarm{fixture=\"" + LabelValue(F.Name) + "\",alarm=\"" + AlarmName(K) + "\"} " +
                 (F.Alarm[K] ? "1" : "0") + "\n";
    M += Header("intlzr_station_up_seconds", "gauge", "Seconds since the station started its fixtures.");
    M += "intlzr_station_up_seconds " + Number(V.UpSeconds) + "\n";
    M += Header("intlzr_station_build_info", "gauge", "The station's name and intlzr-station's version; always 1.");
    M += "intlzr_station_build_info{station=\"" + LabelValue(V.Station) + "\",version=\"" + LabelValue(V.Version) +
         "\"} 1\n";
    return M;
}

std::string StateJson(const FloorView &V) {
    std::string J = "{\"station\":" + JsonText(V.Station) + ",\"version\":" + JsonText(V.Version) +
                    ",\"up_seconds\":" + Number(V.UpSeconds) + ",\"cards\":" + std::to_string(V.Cards) +
                    ",\"passed\":" + std::to_string(V.Passed) + ",\"failed\":" + std::to_string(V.Failed) +
                    ",\"hour_cards\":" + std::to_string(V.HourCards) + ",\"hour_passed\":" +
                    std::to_string(V.HourPassed) + ",\"fixtures\":[";
    for (size_t I = 0; I < V.Fixtures.size(); ++I) {
        const FixtureView &F = V.Fixtures[I];
        if (I) J += ",";
        J += "{\"name\":" + JsonText(F.Name) + ",\"device\":" + JsonText(F.Device) + ",\"state\":" +
             JsonText(F.State) + ",\"stage\":" + JsonText(F.Stage) + ",\"last\":" + JsonText(F.Last) +
             ",\"cards\":" + std::to_string(F.Cards) + ",\"passed\":" + std::to_string(F.Passed) +
             ",\"failed\":" + std::to_string(F.Failed) + ",\"per_hour\":" + Number(F.PerHour) + ",\"alarms\":" +
             JsonText(F.Alarms) + "}";
    }
    return J + "]}";
}

std::string WallPage() {
    // Self-contained: its style and script inline, its data from
    // /state.json on the same server, read every second.
    return R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>intlzr station</title>
<style>
body{margin:0;background:#111;color:#eee;font-family:"DejaVu Sans",Arial,sans-serif}
header{display:flex;justify-content:space-between;align-items:baseline;padding:1vh 2vw;font-size:4vh}
header .yield{font-weight:bold}
main{display:grid;grid-template-columns:repeat(auto-fill,minmax(28vw,1fr));gap:1.5vh 1.5vw;padding:0 2vw 2vh}
.fixture{background:#2a2a2a;border-left:1.2vw solid #4caf50;padding:1vh 1vw;font-size:3vh}
.fixture.paused{border-color:#e0a000}.fixture.ended,.fixture.stopped{border-color:#777}
.fixture.alarm{background:#7a0f0f;border-color:#ff4040}
.name{font-size:5vh;font-weight:bold}.stage{opacity:.85}
.counts{font-size:4vh;margin:.5vh 0}.last.pass{color:#7fff7f}.last.fail{color:#ff9090}
.alarms{font-size:3.5vh;font-weight:bold;color:#fff}
#stale{color:#ff8080;font-size:3vh;padding:0 2vw}
</style></head><body>
<header><span id="station">intlzr station</span><span class="yield" id="hour">-</span></header>
<div id="stale"></div>
<main id="fixtures"></main>
<script>
"use strict";
function text(tag, cls, words) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  e.textContent = words;
  return e;
}
function pct(part, whole) { return whole ? (100 * part / whole).toFixed(1) + " %" : "-"; }
function draw(s) {
  document.getElementById("station").textContent = "Station " + s.station;
  document.getElementById("hour").textContent =
    "last hour: yield " + pct(s.hour_passed, s.hour_cards) + " of " + s.hour_cards + " cards";
  var list = document.getElementById("fixtures");
  while (list.firstChild) list.removeChild(list.firstChild);
  s.fixtures.forEach(function (f) {
    var box = document.createElement("section");
    box.className = "fixture " + f.state + (f.alarms ? " alarm" : "");
    box.setAttribute("data-fixture", f.name);
    box.appendChild(text("div", "name", f.name));
    box.appendChild(text("div", "stage", f.stage));
    var c = text("div", "counts", "cards " + f.cards + ", yield " + pct(f.passed, f.cards) +
                 (f.per_hour > 0 ? ", " + Math.round(f.per_hour) + "/h" : ""));
    c.setAttribute("data-cards", f.cards);
    c.setAttribute("data-passed", f.passed);
    c.setAttribute("data-failed", f.failed);
    box.appendChild(c);
    if (f.last) box.appendChild(text("div", "last " + (f.last === "PASS" ? "pass" : "fail"), "last: " + f.last));
    if (f.alarms) box.appendChild(text("div", "alarms", "ALARM: " + f.alarms));
    list.appendChild(box);
  });
  document.getElementById("stale").textContent = "";
}
function look() {
  var r = new XMLHttpRequest();
  r.open("GET", "state.json", true);
  r.timeout = 3000;
  r.onload = function () {
    if (r.status === 200) { try { draw(JSON.parse(r.responseText)); } catch (e) {} }
  };
  r.onerror = r.ontimeout = function () {
    document.getElementById("stale").textContent = "The station does not answer: the figures are old.";
  };
  r.send();
}
look();
setInterval(look, 1000);
</script></body></html>
)PAGE";
}
