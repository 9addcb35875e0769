#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_bench_stream (fuzz/corpus-fuzz_bench_stream/):
whole cards as a client of zembrel-bench plays them, and the attacking
streams the server must take. The move bytes are those of
fuzz/fuzz_bench_stream.cpp. The back-door digits are the tests' demo code."""
import os
import sys

DEMO_BACKDOOR = [3, 1, 4, 1, 5, 9]
FIX_RELEASE, FIX_CARD_STATUS, FIX_PASSED, FIX_FAILED = 0x00, 0x02, 0x08, 0x10
FIX_PULSE_OFF, FIX_PULSE_ON, FIX_LOADING = 0x60, 0x61, 0x64
ENTER, READ = 0x0B, 0x0C


class Seed:
    def __init__(self, card_list):
        self.b = bytearray([card_list])

    def raw(self, data):
        data = bytes(data)
        while data:
            piece, data = data[:64], data[64:]
            self.b += bytes([len(piece) - 1]) + piece
        return self

    def data(self, data):
        data = bytes(data)
        while data:
            piece, data = data[:32], data[32:]
            self.b += bytes([0xC0 + len(piece) - 1]) + piece
        return self

    def rts(self, on):
        self.b.append(0x40 if on else 0x60)
        return self

    def ms(self, n):  # in steps of 10 ms
        while n > 0:
            k = min(32, max(1, n // 10))
            self.b.append(0x80 + k - 1)
            n -= k * 10
        return self

    def s(self, n):
        while n > 0:
            k = min(32, n)
            self.b.append(0xA0 + k - 1)
            n -= k
        return self

    def baud(self, rate):
        self.b += bytes([0xF0]) + rate.to_bytes(4, "big")
        return self

    def fixture(self, command, wait=30):
        return self.rts(True).data([command]).ms(wait)

    def triplet(self, digits):
        return self.data(list(digits) + [ENTER]).ms(30)

    def read(self):
        return self.data([READ]).ms(60)


def negotiate(seed):
    # IAC WILL COM-PORT-OPTION, IAC DO BINARY, IAC WILL BINARY, 2400 8N1
    seed.raw([255, 251, 44, 255, 253, 0, 255, 251, 0]).baud(2400)
    seed.raw([255, 250, 44, 2, 8, 255, 240, 255, 250, 44, 3, 1, 255, 240, 255, 250, 44, 4, 1, 255, 240])
    return seed


def link(seed):
    seed.fixture(FIX_CARD_STATUS).s(1).fixture(FIX_PULSE_OFF).fixture(FIX_PULSE_ON).s(1)
    seed.fixture(FIX_PULSE_OFF).rts(False).ms(60)
    return seed.data(DEMO_BACKDOOR).ms(100)


def whole_card(card_list=0, keys=2, user_id=True, language=0):
    seed = link(negotiate(Seed(card_list)))
    seed.fixture(FIX_LOADING).rts(False).read()
    for t in ([0, 1, 1], [1 if user_id else 0, 0, 0], [0, language, keys]):
        seed.triplet(t)
    for k in range(keys):
        seed.read()
        for i in range(8):
            seed.triplet([0, (k + i) % 8, (2 * i + 1) % 8])
        seed.read()
    if user_id:
        seed.read()
        for c in b"ZB-0001\0":
            seed.triplet([c // 64, c // 8 % 8, c % 8])
        seed.read()
    seed.read().data([2, 4, 6, 8, 1, 3, 5, 7]).ms(50).read()
    seed.data([2, 4, 6, 8, 1, 3, 5, 7]).ms(50).read().read()
    return seed.fixture(FIX_PASSED).fixture(FIX_RELEASE).s(2).fixture(FIX_CARD_STATUS)


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        "card_ok": whole_card(),
        "card_three_keys_german": whole_card(keys=3, language=3),
        "card_no_userid_no_keys": whole_card(keys=0, user_id=False),
        "card_badkey_then_ok": whole_card(card_list=1),
        "card_lockedsecond": whole_card(card_list=2),
        "card_lineblocked": whole_card(card_list=3),
        "card_pinstop": whole_card(card_list=5),
    }
    # Digits after the user ID's last Enter, the display read, one more
    # digit, then a whole PIN dialogue.
    s = link(negotiate(Seed(0))).fixture(FIX_LOADING).rts(False).read()
    for t in ([0, 0, 0], [1, 0, 0], [0, 0, 0]):
        s.triplet(t)
    s.read()
    for c in b"ABCDEFGH":
        s.triplet([c // 64, c // 8 % 8, c % 8])
    s.data([7] * 14).ms(80).read().data([1]).ms(20).data([1] * 16).ms(80).read().read()
    seeds["digits_after_userid"] = s
    # Digits in every state: before the link, in the code, the options.
    s = negotiate(Seed(0)).rts(False).data([5] * 40).ms(200)
    link(s).data([9] * 60).ms(300).read().data([3] * 70).ms(400).data([ENTER] * 10).read()
    seeds["digits_everywhere"] = s
    # A flood of card codes at the top rate, the client reading nothing.
    s = link(negotiate(Seed(0))).baud(921600)
    s.b.append(0xE0)
    for _ in range(40):
        s.data([READ] * 32).data([1, 2, 3, ENTER] * 8)
    seeds["flood_card_codes"] = s.ms(200)
    # Absurd line rates, each refused.
    s = negotiate(Seed(0))
    for rate in (0, 1, 49, 50, 921600, 921601, 4000000000, 0xFFFFFFFF, 2400):
        s.baud(rate).ms(10)
    seeds["absurd_rates"] = s.rts(True).data([FIX_CARD_STATUS]).ms(50)
    # An idle client, ended after the time-out; the next one served.
    seeds["idle_client"] = negotiate(Seed(0)).s(61).rts(True).data([FIX_CARD_STATUS]).ms(50)
    # A subnegotiation cut off by the end of the connection, and the rest of
    # it as the next client's first bytes.
    s = negotiate(Seed(0)).raw([255, 250, 44, 1, 0, 0])
    s.b.append(0xF9)
    seeds["cut_subnegotiation"] = s.raw([0x25, 0x80, 255, 240]).rts(True).data([FIX_CARD_STATUS]).ms(50)
    # Telnet odds and ends: options refused, commands, long subnegotiation,
    # purges, suspend and resume, signature.
    s = negotiate(Seed(0))
    s.raw([255, 253, 1, 255, 251, 1, 255, 241, 255, 246, 255, 250, 44, 0, 255, 240])
    s.raw([255, 250, 44, 10] + [0x41] * 80 + [255, 240])
    s.raw([255, 250, 44, 8, 255, 240]).fixture(FIX_CARD_STATUS).raw([255, 250, 44, 9, 255, 240])
    s.raw([255, 250, 44, 12, 3, 255, 240, 255, 250, 44, 5, 4, 255, 240, 255, 250, 44, 5, 9, 255, 240])
    seeds["telnet_odds"] = s
    for name, seed in seeds.items():
        data = bytes(seed.b)[:4096]
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus-fuzz_bench_stream"))
