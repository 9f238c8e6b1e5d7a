#ifndef PLCREGISTERMAP_H
#define PLCREGISTERMAP_H

#include <cstdint>

// The station's Modbus register map, version 1 (docs/plc.md has it as a
// table). Addresses are the protocol's, from 0. The station writes the
// input registers (function 4), the PLC the holding registers (functions 3,
// 6, 16). Each table starts with the station's area, then one block per
// part definition (or, without a parts file, per camera), Stride registers
// each: block b starts at Stride * (b + 1). A 32-bit value takes two
// registers, the high word first.
//
// Constants only.
namespace PlcRegisterMap {

constexpr uint16_t Version = 1;
constexpr int Stride = 32;
// More blocks than any station has cameras; keeps the map far below 65536.
constexpr int MaxBlocks = 64;

// Input registers, the station's area.
namespace Station {
constexpr int MapVersion = 0;
constexpr int Status = 1;     // StatusBit
constexpr int Heartbeat = 2;  // +1 every HeartbeatMs, wrapping
constexpr int Faults = 3;     // FaultBit, each set while its cause lasts or until cleared
constexpr int LastError = 4;  // the FaultCode of the last event
constexpr int Blocks = 5;
constexpr int BlockStride = 6;
constexpr int DeadlineMs = 7;
constexpr int Handshake = 8;  // 0 toggle, 1 strobe with acknowledge
constexpr int Recipe = 9;     // the number of the recipe in force, 0 for none
constexpr int RecipeStatus = 10; // RecipeAnswer of the last selection
constexpr int Clients = 11;   // connected now
constexpr int Refused = 12;   // 32-bit: connections refused (not allowed, too many)
constexpr int Closed = 14;    // 32-bit: connections the station closed (garbage, not reading, idle)
}

// Holding registers, the station's area.
namespace StationControl {
constexpr int Commands = 0;   // StationCommand bits, taken when written as 1, then 0 again
constexpr int RecipeNumber = 1;
}

// Input registers of a block, from its start.
namespace Block {
constexpr int Kind = 0;       // 1 part definition, 2 camera
constexpr int Status = 1;     // BlockStatusBit
// The result block, read in one request: it changes only whole.
constexpr int Sequence = 2;   // +1 per answer shown
constexpr int ResultFlags = 3; // ResultFlag
constexpr int PartId = 4;     // 32-bit
constexpr int Verdict = 6;   // VerdictCode
constexpr int Defects = 7;
constexpr int AnswerMs = 8;   // trigger to answer, ms, at most 65535
constexpr int Waiting = 9;    // answers queued behind the one shown
constexpr int ResultFirst = Sequence;
constexpr int ResultCount = Waiting - Sequence + 1;
// 32-bit counts
constexpr int Triggers = 10;
constexpr int Ok = 12;
constexpr int Ng = 14;
constexpr int Incomplete = 16;
constexpr int NoResult = 18;
constexpr int LostTriggers = 20;
constexpr int Overlapped = 22;
constexpr int Late = 24;
constexpr int NotSent = 26;
constexpr int LastError = 28;
}

// Holding registers of a block, from its start.
namespace BlockControl {
constexpr int Commands = 0;   // BlockCommand bits, taken when written as 1, then 0 again
constexpr int PartId = 1;     // 32-bit, written before the trigger (or with it)
}

enum StatusBit : uint16_t {
    Ready = 1u << 0,          // started, every block's cameras Running, no fault
    Running = 1u << 1,        // the cameras were started
    Fault = 1u << 2,          // some FaultBit is set
    HistoryProblem = 1u << 3, // the station's history or disk cannot keep its records
    ReadOnly = 1u << 4,       // writes are refused
};

enum FaultBit : uint16_t {
    CameraDownBit = 1u << 0,
    LostTriggersBit = 1u << 1,
    DeadlineMissedBit = 1u << 2,
    NotSentBit = 1u << 3,
    HistoryBit = 1u << 4,
    AnswersDroppedBit = 1u << 5,
    RecipeRefusedBit = 1u << 6,
};

// The last error: one code per fault, the bit of code n being 1 << (n - 1).
enum FaultCode : uint16_t {
    NoFault = 0,
    CameraDown = 1,
    LostTrigger = 2,
    DeadlineMissed = 3,
    TriggerNotSent = 4,
    HistoryFault = 5,
    AnswersDropped = 6,
    RecipeRefused = 7,
};

enum BlockStatusBit : uint16_t {
    BlockReady = 1u << 0, // its cameras are Running
    Busy = 1u << 1,       // a trigger waits for its answer
};

enum ResultFlag : uint16_t {
    Toggle = 1u << 0,      // flips with every answer shown
    ResultReady = 1u << 1, // an answer is shown (strobe: until acknowledged)
};

enum VerdictCode : uint16_t {
    NoVerdict = 0,
    VerdictOk = 1,
    VerdictNg = 2,
    VerdictIncomplete = 3,
    VerdictNoResult = 4,
};

enum StationCommand : uint16_t {
    ResetCounts = 1u << 0,
    ClearFaults = 1u << 1,
    SelectRecipe = 1u << 2,
};

enum BlockCommand : uint16_t {
    Trigger = 1u << 0,
    Acknowledge = 1u << 1,
    ResetBlockCounts = 1u << 2,
};

enum RecipeAnswer : uint16_t {
    RecipeNone = 0,   // none asked yet
    RecipeInForce = 1,
    RecipeNoSuchNumber = 2,
    RecipeNotPut = 3, // the library refused it
};

enum BlockKind : uint16_t {
    PartBlock = 1,
    CameraBlock = 2,
};

} // namespace PlcRegisterMap

#endif // PLCREGISTERMAP_H
