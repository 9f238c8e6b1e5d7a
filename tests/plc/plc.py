#!/usr/bin/python3
"""The line's PLC, played with pymodbus against a station's Modbus server
(docs/plc.md), one scenario per run:

    plc.py PORT SCENARIO

Exits 0 when the station answered as the register map says, 1 with the
reason otherwise. Scenarios that answer parts print each answer as a line
"ANSWER {json}" for the caller to hold against the station's part records.
"""

import json
import socket
import struct
import sys
import threading
import time

from pymodbus.client import ModbusTcpClient

UNIT = 255
STRIDE = 32
# input registers, station area
STATUS, HEARTBEAT, FAULTS, LAST_ERROR, BLOCKS = 1, 2, 3, 4, 5
CLOSED = 14
REFUSED = 12
# block offsets, input registers
RESULT = 2           # sequence, flags, id (2), verdict, defects, answer ms, waiting
RESULT_COUNT = 8
COUNTS = 10          # triggers, ok, ng, incomplete, no-result, lost, overlapped, late, not sent
TOGGLE, READY = 1, 2
OK, NG, INCOMPLETE, NO_RESULT = 1, 2, 3, 4
TRIGGER, ACK = 1, 2
READ_ONLY = 1 << 4
FAULT_DEADLINE = 1 << 2
ANSWER_WAIT_S = 30


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def client(port, source=None):
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=10,
                        source_address=(source, 0) if source else None)
    check(c.connect(), "cannot connect to 127.0.0.1:%d" % port)
    return c


def inputs(c, address, count):
    r = c.read_input_registers(address, count, slave=UNIT)
    check(not r.isError(), "reading input registers %d+%d: %s" % (address, count, r))
    return r.registers


def u32(words, at):
    return words[at] << 16 | words[at + 1]


def result(c, block=0):
    w = inputs(c, STRIDE * (block + 1) + RESULT, RESULT_COUNT)
    return {"sequence": w[0], "flags": w[1], "id": u32(w, 2), "verdict": w[4], "defects": w[5],
            "answer_ms": w[6], "waiting": w[7]}


def counts(c, block=0):
    w = inputs(c, STRIDE * (block + 1) + COUNTS, 18)
    names = ["triggers", "ok", "ng", "incomplete", "no_result", "lost", "overlapped", "late", "not_sent"]
    return {n: u32(w, 2 * i) for i, n in enumerate(names)}


def trigger(c, part_id, block=0):
    r = c.write_registers(STRIDE * (block + 1), [TRIGGER, part_id >> 16, part_id & 0xffff], slave=UNIT)
    check(not r.isError(), "trigger of part %d: %s" % (part_id, r))


def acknowledge(c, block=0):
    r = c.write_register(STRIDE * (block + 1), ACK, slave=UNIT)
    check(not r.isError(), "acknowledge: %s" % r)


def next_answer(c, last_sequence, block=0):
    """The next answer shown after last_sequence, toggle mode."""
    deadline = time.monotonic() + ANSWER_WAIT_S
    while time.monotonic() < deadline:
        r = result(c, block)
        if r["sequence"] != last_sequence:
            return r
        time.sleep(0.001)
    raise Failure("no answer after sequence %d within %d s" % (last_sequence, ANSWER_WAIT_S))


def answered(r):
    print("ANSWER " + json.dumps({"id": r["id"], "verdict": r["verdict"], "defects": r["defects"]}), flush=True)


def wait_ready(c):
    deadline = time.monotonic() + ANSWER_WAIT_S
    while time.monotonic() < deadline:
        if inputs(c, STATUS, 1)[0] & 1:
            return
        time.sleep(0.01)
    raise Failure("the station never said ready")


def scenario_toggle(port):
    c = client(port)
    wait_ready(c)
    beat = inputs(c, HEARTBEAT, 1)[0]
    last = result(c)
    for part_id in range(70001, 70011):
        trigger(c, part_id)
        r = next_answer(c, last["sequence"])
        check(r["id"] == part_id, "answer for %d names %d" % (part_id, r["id"]))
        check(r["verdict"] in (OK, NG), "verdict %d for %d" % (r["verdict"], part_id))
        check((r["flags"] & TOGGLE) != (last["flags"] & TOGGLE), "the toggle did not flip for %d" % part_id)
        answered(r)
        last = r
    # two triggers before either is answered: both answered, in order
    trigger(c, 70100)
    trigger(c, 70101)
    for part_id in (70100, 70101):
        r = next_answer(c, last["sequence"])
        check(r["id"] == part_id, "overlapping trigger %d answered as %d" % (part_id, r["id"]))
        answered(r)
        last = r
    n = counts(c)
    check(n["triggers"] == 12 and n["ok"] + n["ng"] == 12, "counts %s" % n)
    time.sleep(0.25)
    check(inputs(c, HEARTBEAT, 1)[0] != beat, "no heartbeat")


def scenario_strobe(port):
    c = client(port)
    wait_ready(c)
    for part_id in range(80001, 80006):
        trigger(c, part_id)
        r = wait_flags(c, READY, READY)
        check(r["id"] == part_id, "answer for %d names %d" % (part_id, r["id"]))
        check(r["verdict"] in (OK, NG), "verdict %d" % r["verdict"])
        # held until acknowledged
        time.sleep(0.05)
        check(result(c) == r, "the answer changed before its acknowledge")
        acknowledge(c)
        cleared = wait_flags(c, READY, 0)
        check(cleared["id"] == 0 and cleared["verdict"] == 0, "not cleared: %s" % cleared)
        answered(r)
    # a trigger while the last answer waits for its acknowledge
    trigger(c, 80100)
    trigger(c, 80101)
    first = wait_flags(c, READY, READY)
    check(first["id"] == 80100, "first of two: %s" % first)
    time.sleep(0.1)
    check(result(c)["id"] == 80100, "the second answer took the place of an unacknowledged one")
    acknowledge(c)
    wait_flags(c, READY, 0)
    second = wait_flags(c, READY, READY)
    check(second["id"] == 80101, "second of two: %s" % second)
    acknowledge(c)


def wait_flags(c, mask, value):
    deadline = time.monotonic() + ANSWER_WAIT_S
    while time.monotonic() < deadline:
        r = result(c)
        if r["flags"] & mask == value:
            return r
        time.sleep(0.001)
    raise Failure("result flags never became %d under %d" % (value, mask))


def scenario_stream(port, parts=1000, rate=50.0):
    """parts triggered at rate a second without waiting for their answers;
    every answer read as it is shown."""
    c = client(port)
    wait_ready(c)
    ids = [90000 + i for i in range(parts)]
    seen = {}
    last = result(c)
    start = time.monotonic()
    sent = 0
    while len(seen) < parts:
        now = time.monotonic()
        if sent < parts and now >= start + sent / rate:
            trigger(c, ids[sent])
            sent += 1
        r = result(c)
        if r["sequence"] != last["sequence"]:
            check(r["id"] in ids, "an answer for an id never sent: %s" % r)
            check(r["id"] not in seen, "part %d answered twice" % r["id"])
            check(r["verdict"] in (OK, NG, INCOMPLETE, NO_RESULT), "torn: %s" % r)
            seen[r["id"]] = r
            answered(r)
            last = r
        if now > start + parts / rate + ANSWER_WAIT_S:
            raise Failure("%d of %d answered" % (len(seen), parts))
    n = counts(c)
    check(n["triggers"] == parts, "counts %s" % n)
    print("stream: %d parts in %.1f s" % (parts, time.monotonic() - start), flush=True)


def scenario_deadline(port):
    c = client(port)
    wait_ready(c)
    last = result(c)
    trigger(c, 4242)
    r = next_answer(c, last["sequence"])
    check(r["id"] == 4242 and r["verdict"] == NO_RESULT, "past the deadline: %s" % r)
    check(inputs(c, FAULTS, 1)[0] & FAULT_DEADLINE, "no deadline fault")
    check(inputs(c, LAST_ERROR, 1)[0] == 3, "last error %d" % inputs(c, LAST_ERROR, 1)[0])
    # the slow result still comes, and is counted late, not answered again
    deadline = time.monotonic() + ANSWER_WAIT_S
    while counts(c)["late"] < 1:
        check(time.monotonic() < deadline, "the late result was not counted: %s" % counts(c))
        time.sleep(0.01)
    n = counts(c)
    check(n["no_result"] == 1 and n["ok"] + n["ng"] == 0, "counts %s" % n)
    check(result(c)["sequence"] == r["sequence"], "a late result was answered")
    # a trigger while the last one waits (each image takes longer than the
    # deadline): counted, and both answered, in order
    trigger(c, 4243)
    trigger(c, 4244)
    for part_id in (4243, 4244):
        r = next_answer(c, r["sequence"])
        check(r["id"] == part_id and r["verdict"] == NO_RESULT, "overlapping %d: %s" % (part_id, r))
    check(counts(c)["overlapped"] == 1, "the overlapping trigger was not counted: %s" % counts(c))


def scenario_reconnect(port):
    c = client(port)
    wait_ready(c)
    last = result(c)
    trigger(c, 5001)
    c.close()  # gone before its answer
    time.sleep(0.2)
    c = client(port)
    r = next_answer(c, last["sequence"])
    check(r["id"] == 5001, "the answer waiting for the PLC names %d" % r["id"])
    trigger(c, 5002)
    r = next_answer(c, r["sequence"])
    check(r["id"] == 5002, "after the reconnect: %s" % r)


def raw_request(sock, transaction, unit, pdu):
    sock.sendall(struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu)
    header = recv_exactly(sock, 7)
    tid, protocol, length, _ = struct.unpack(">HHHB", header)
    check(tid == transaction and protocol == 0, "answer header %s" % header.hex())
    return recv_exactly(sock, length - 1)


def recv_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        check(chunk, "connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def scenario_garbage(port):
    """Illegal requests, then garbage, from one client while another keeps its
    handshake going."""
    stop = threading.Event()
    errors = []
    done = []

    def handshake():
        try:
            c = client(port)
            wait_ready(c)
            last = result(c)
            part_id = 6000
            while not stop.is_set() or part_id < 6010:
                part_id += 1
                trigger(c, part_id)
                last = next_answer(c, last["sequence"])
                check(last["id"] == part_id, "second client: %s for %d" % (last, part_id))
                done.append(part_id)
        except Exception as e:  # noqa: BLE001 - handed to the main thread
            errors.append(e)

    worker = threading.Thread(target=handshake, daemon=True)
    worker.start()
    try:
        illegal_and_garbage(port)
        never_reads(port)
    finally:
        stop.set()
    worker.join(ANSWER_WAIT_S * 2)
    check(not errors, "the second client's handshake: %s" % (errors[0] if errors else ""))
    check(len(done) >= 10, "the second client answered %d parts" % len(done))
    c = client(port)
    wait_counted(c, CLOSED, "the closed connections", 2)


def wait_counted(c, address, what, at_least=1):
    deadline = time.monotonic() + ANSWER_WAIT_S
    while u32(inputs(c, address, 2), 0) < at_least:
        check(time.monotonic() < deadline, "%s was not counted" % what)
        time.sleep(0.01)


def illegal_and_garbage(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    # Qt SerialBus answers a function code it does not know under code 0x80
    got = raw_request(s, 100, UNIT, b"\x41\x00\x00")
    check(got[0] & 0x80 and got[1] == 1, "an unknown function: answered %s" % got.hex())
    answers = {
        "a function of serial lines only": (b"\x07", b"\x87\x01"),
        "input registers past the map": (struct.pack(">BHH", 4, 60000, 1), b"\x84\x02"),
        "holding registers past the map": (struct.pack(">BHHBH", 16, 60000, 1, 2, 1), b"\x90\x02"),
        "coils (no such table)": (struct.pack(">BHH", 1, 0, 1), b"\x81\x02"),
    }
    transaction = 1
    for what, (pdu, expected) in answers.items():
        got = raw_request(s, transaction, UNIT, pdu)
        check(got == expected, "%s: answered %s, not %s" % (what, got.hex(), expected.hex()))
        transaction += 1
    got = raw_request(s, transaction, 1, struct.pack(">BHH", 4, 0, 1))
    check(got == b"\x84\x0b", "another unit: answered %s" % got.hex())
    # bytes that are no Modbus TCP frame: the station hangs up
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    s.settimeout(10)
    check(s.recv(100) == b"", "garbage did not close the connection")
    s.close()


def never_reads(port):
    """A client that asks and asks and never takes its answers: the station
    closes it once its answers pile up, instead of keeping them."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.settimeout(ANSWER_WAIT_S)
    request = struct.pack(">HHHBBHH", 1, 0, 6, UNIT, 4, 0, 125) * 100
    deadline = time.monotonic() + ANSWER_WAIT_S
    try:
        while time.monotonic() < deadline:
            s.sendall(request)
            time.sleep(0.001)
    except (BrokenPipeError, ConnectionResetError):
        s.close()
        return
    raise Failure("a client that never reads was served for %d s" % ANSWER_WAIT_S)


def scenario_allow(port):
    # the station allows 127.0.0.1 alone: from 127.0.0.2 the connection is closed at once
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=("127.0.0.2", 0))
    s.settimeout(10)
    try:
        s.sendall(struct.pack(">HHHBBHH", 1, 0, 6, UNIT, 4, 0, 1))
        check(s.recv(100) == b"", "a client not allowed was answered")
    except ConnectionResetError:
        pass
    s.close()
    c = client(port)
    wait_counted(c, REFUSED, "the refused client")


def scenario_readonly(port):
    c = client(port)
    wait_ready(c)
    check(inputs(c, STATUS, 1)[0] & READ_ONLY, "the status does not say read-only")
    r = c.write_registers(STRIDE, [TRIGGER, 0, 7], slave=UNIT)
    check(r.isError() and getattr(r, "exception_code", 0) == 1, "a write was not refused: %s" % r)
    r = c.write_register(STRIDE, TRIGGER, slave=UNIT)
    check(r.isError() and getattr(r, "exception_code", 0) == 1, "a single write was not refused: %s" % r)
    time.sleep(0.2)
    check(counts(c)["triggers"] == 0, "a refused write triggered")


def station_command(c, bits, recipe=None):
    if recipe is not None:
        check(not c.write_register(1, recipe, slave=UNIT).isError(), "recipe number")
    check(not c.write_register(0, bits, slave=UNIT).isError(), "station command %d" % bits)
    check(inputs(c, 0, 1) and c.read_holding_registers(0, 1, slave=UNIT).registers[0] == 0,
          "the command bits do not read 0 again")


def scenario_recipe(port):
    """Recipes by number, the faults they leave, and the station's commands."""
    RECIPE, RECIPE_STATUS = 9, 10
    c = client(port)
    wait_ready(c)
    station_command(c, 4, recipe=1)
    check(inputs(c, RECIPE, 2) == [1, 1], "recipe 1 (A) not in force: %s" % inputs(c, RECIPE, 2))
    station_command(c, 4, recipe=3)
    check(inputs(c, RECIPE, 2) == [1, 2], "recipe 3 of 2: %s" % inputs(c, RECIPE, 2))
    check(inputs(c, FAULTS, 1)[0] & (1 << 6) and inputs(c, LAST_ERROR, 1)[0] == 7, "no recipe fault")
    check(inputs(c, STATUS, 1)[0] & 4, "the status does not say fault")
    station_command(c, 4, recipe=2)
    check(inputs(c, RECIPE, 2) == [1, 3], "recipe 2 (B, unreadable): %s" % inputs(c, RECIPE, 2))
    station_command(c, 2)
    check(inputs(c, FAULTS, 1)[0] == 0 and inputs(c, LAST_ERROR, 1)[0] == 0, "faults not cleared")
    station_command(c, 4, recipe=0)
    check(inputs(c, RECIPE, 2) == [0, 1], "the station's own settings: %s" % inputs(c, RECIPE, 2))
    last = result(c)
    trigger(c, 31)
    next_answer(c, last["sequence"])
    check(counts(c)["triggers"] == 1, "counts %s" % counts(c))
    station_command(c, 1)
    check(counts(c)["triggers"] == 0 and counts(c)["ok"] + counts(c)["ng"] == 0, "counts not reset: %s" % counts(c))


def scenario_history(port):
    """A history file that cannot be written: the PLC sees the fault."""
    c = client(port)
    deadline = time.monotonic() + ANSWER_WAIT_S
    while not inputs(c, FAULTS, 1)[0] & (1 << 4):
        check(time.monotonic() < deadline, "no history fault: faults %d" % inputs(c, FAULTS, 1)[0])
        time.sleep(0.05)
    check(inputs(c, STATUS, 1)[0] & (1 << 3), "the status does not say history problem")
    check(inputs(c, LAST_ERROR, 1)[0] == 5, "last error %d" % inputs(c, LAST_ERROR, 1)[0])


def main():
    port = int(sys.argv[1])
    scenario = globals()["scenario_" + sys.argv[2]]
    try:
        scenario(port)
    except Failure as failure:
        print("FAILED: %s" % failure, flush=True)
        return 1
    print("passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
