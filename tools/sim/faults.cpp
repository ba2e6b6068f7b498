// The faults by name: what kestro2-sim's --fault NAME[=ARG] sets in a Config,
// its line in --help, and whether a Config has it set. Which families apply
// which fault is in the family table (families.cpp).
#include <algorithm>
#include <climits>

#include "platform/decimal.h"
#include "sim/sim.h"

namespace k2sim {

namespace {

// A byte in hexadecimal, "0x" allowed in front.
bool ParseByte(const std::string& s, uint8_t* out) {
    // The parser is given 0xFF as its limit, so the cast below loses no bits. The byte is written
    // only after a successful parse, and a caller's default survives bad input.
    const std::optional<uint64_t> v = k2::ParseHexadecimal(s, 0xFF, k2::HexForm::OptionalPrefix);
    if (!v) return false;
    *out = static_cast<uint8_t>(*v);
    return true;
}

// An index or a count in decimal digits.
template <class T>
bool ParseIndex(const std::string& s, T* out) {
    // Zero as the lower bound keeps negative numbers out, because the isSet tests of the index
    // faults take any value from 0 up as set and a negative one as unset. INT_MAX keeps the value
    // within an int.
    const std::optional<int64_t> v = k2::ParseDecimal(s, 0, INT_MAX);
    if (!v) return false;
    *out = static_cast<T>(*v);
    return true;
}

// "FIRST:SECOND"; second is empty (and hasSecond false) without a colon.
void SplitAtColon(const std::string& s, std::string* first, std::string* second, bool* hasSecond) {
    // Only the first colon splits, so "43:11:2" gives "43" and "11:2", and a further call can
    // split the rest. hasSecond tells "5:" from "5", since second is empty for both. Neither
    // output may be the string passed as s, which is read again after first has been written.
    const size_t colon = s.find(':');
    *hasSecond = colon != std::string::npos;
    *first = s.substr(0, colon);
    *second = *hasSecond ? s.substr(colon + 1) : "";
}

// "CC:EE" or "CC:EE:N", added to the list.
bool ParseErrorAnswer(const std::string& s, std::vector<ErrorAnswer>* list) {
    // For "43:11:2" the first split gives command "43" and rest "11:2", the second gives code "11"
    // and occurrence "2". Command and code are hexadecimal, the occurrence is decimal, so the
    // entry holds 0x43, 0x11 and 2.
    std::string command, rest, code, occurrence;
    bool hasCode = false, hasOccurrence = false;
    SplitAtColon(s, &command, &rest, &hasCode);
    SplitAtColon(rest, &code, &occurrence, &hasOccurrence);
    // Filled in locally and appended only once all parts have parsed, so a malformed spec leaves
    // the list as it was. Without a third part, occurrence keeps the default that ErrorAnswer
    // gives it.
    ErrorAnswer e;
    if (!hasCode || !ParseByte(command, &e.command) || !ParseByte(code, &e.code)) return false;
    if (hasOccurrence && !ParseIndex(occurrence, &e.occurrence)) return false;
    // Appending lets this fault be given several times; the faults with a single field keep the
    // last value given.
    list->push_back(e);
    return true;
}

// One row per fault: its id, the name on the command line, the argument's form (nullptr when it
// takes none), the help text, apply and isSet. apply returns false for a bad argument; the flag
// rows use the comma operator to assign and then return true. isSet looks only at the Config's
// values, so a fault given its normal value does not count: handshake-answer=00 is accepted but
// reads as unset, and erase-answer=FF reads as erase-error. A new row needs an isSet that
// recognizes what its apply stores.
const FaultEntry kFaults[] = {
    {Fault::Silent, "silent", nullptr, "never answer the bit-rate matching",
     [](Config& c, const std::string&) { return c.answerHandshakeOnTry = 0, true; },
     [](const Config& c) { return c.answerHandshakeOnTry == 0; }},
    {Fault::HandshakeAnswer, "handshake-answer", "HH", "answer the matching with byte HH instead of 00",
     [](Config& c, const std::string& a) { return ParseByte(a, &c.faults.handshakeAnswer); },
     [](const Config& c) { return c.faults.handshakeAnswer != 0x00; }},
    {Fault::BootAnswer, "boot-answer", "HH",
     "answer 0x55 with HH instead of the family's own\n(AA; standard and extflash: E6)",
     [](Config& c, const std::string& a) {
         // bootAnswer is an optional, which ParseByte cannot write to directly, hence the local
         // byte. Having a value is what marks the fault as set, so even a byte equal to the
         // family's usual answer counts.
         uint8_t b = 0;
         return ParseByte(a, &b) && (c.faults.bootAnswer = b, true);
     },
     [](const Config& c) { return c.faults.bootAnswer.has_value(); }},
    {Fault::NoEcho, "no-echo", nullptr, "do not echo the writing-program bytes",
     [](Config& c, const std::string&) { return c.echoProgram = false, true; },
     [](const Config& c) { return !c.echoProgram; }},
    {Fault::DropEcho, "drop-echo", "N",
     "do not echo byte N of the echoed stream (0 and 1 are\nthe size bytes, 2 + i is writing-program byte i)",
     [](Config& c, const std::string& a) { return ParseIndex(a, &c.faults.dropEchoAt); },
     [](const Config& c) { return c.faults.dropEchoAt >= 0; }},
    {Fault::WrongEcho, "wrong-echo", "N", "echo byte N of that stream XOR FF",
     [](Config& c, const std::string& a) { return ParseIndex(a, &c.faults.wrongEchoAt); },
     [](const Config& c) { return c.faults.wrongEchoAt >= 0; }},
    {Fault::EraseError, "erase-error", nullptr, "answer the erase with FF (erase error)",
     [](Config& c, const std::string&) { return c.eraseAnswer = 0xFF, true; },
     [](const Config& c) { return c.eraseAnswer == 0xFF; }},
    {Fault::EraseAnswer, "erase-answer", "HH", "answer the erase with HH",
     [](Config& c, const std::string& a) { return ParseByte(a, &c.eraseAnswer); },
     [](const Config& c) { return c.eraseAnswer != 0xAA && c.eraseAnswer != 0xFF; }},
    {Fault::FastAnswer, "fast-answer", "HH", "answer the 0x00 at the fast rate with HH instead of 55",
     [](Config& c, const std::string& a) { return ParseByte(a, &c.faults.fastSwitchAnswer); },
     [](const Config& c) { return c.faults.fastSwitchAnswer != 0x55; }},
    {Fault::BlockError, "block-error", "N[:HH]",
     "answer block N (0 = first) with HH (default 01);\ncommand families: that COM_WRITE gets 11 then HH",
     [](Config& c, const std::string& a) {
         // The block index is decimal and the code hexadecimal: "10:10" means block ten answered
         // with 0x10. With "3" alone, blockErrorCode is left as it stands in the Config.
         std::string index, code;
         bool hasCode = false;
         SplitAtColon(a, &index, &code, &hasCode);
         return ParseIndex(index, &c.faults.blockErrorAt) && (!hasCode || ParseByte(code, &c.faults.blockErrorCode));
     },
     [](const Config& c) { return c.faults.blockErrorAt >= 0; }},
    {Fault::PauseBlock, "pause-block", "N:MS",
     "wait MS milliseconds before writing and answering\nblock N (command families: COM_WRITE N, 0 = first;\n"
     "standard, extflash: programming frame N)",
     [](Config& c, const std::string& a) {
         // Both parts are required, and "2:500" waits 500 ms before block 2. hasMs is tested
         // first, so an argument without a colon is refused before anything is stored.
         std::string index, ms;
         bool hasMs = false;
         SplitAtColon(a, &index, &ms, &hasMs);
         return hasMs && ParseIndex(index, &c.faults.pauseBeforeBlock) && ParseIndex(ms, &c.faults.pauseMs);
     },
     [](const Config& c) { return c.faults.pauseBeforeBlock >= 0; }},
    {Fault::DisconnectAfter, "disconnect-after", "N",
     "close the line after N block answers (command\nfamilies: 0 closes it when the first COM_WRITE comes;\n"
     "standard, extflash: programming frames)",
     [](Config& c, const std::string& a) { return ParseIndex(a, &c.faults.disconnectAfterBlocks); },
     [](const Config& c) { return c.faults.disconnectAfterBlocks >= 0; }},
    {Fault::WrongEndEcho, "wrong-end-echo", nullptr,
     "echo the end flags XOR 80 (command families: carry\nout COM_START but acknowledge it with 11 91)",
     [](Config& c, const std::string&) { return c.faults.wrongEndEcho = true, true; },
     [](const Config& c) { return c.faults.wrongEndEcho; }},
    {Fault::VerifyDiff, "verify-diff", "HEX",
     "send the read-back byte at ROM offset HEX XOR 01,\nwith a checksum (or CRC) that matches what is sent",
     [](Config& c, const std::string& a) {
         // Offset 0 is a valid target, so unset has to be a negative value and the field is
         // signed. LONG_MAX as the limit keeps the cast from turning a large offset negative,
         // which isSet would read as no fault.
         const std::optional<uint64_t> v = k2::ParseHexadecimal(a, LONG_MAX, k2::HexForm::OptionalPrefix);
         return v && (c.faults.verifyDiffAt = static_cast<long>(*v), true);
     },
     [](const Config& c) { return c.faults.verifyDiffAt >= 0; }},
    {Fault::WrongSum, "wrong-sum", nullptr,
     "send a read-back checksum that is off by one\n(command families: every read-back frame's CRC)",
     [](Config& c, const std::string&) { return c.faults.wrongSum = true, true; },
     [](const Config& c) { return c.faults.wrongSum; }},
    {Fault::DropAck, "drop-ack", "N", "carry out frame N (0 = the first COM_ALIVET)\nwithout acknowledging it",
     [](Config& c, const std::string& a) { return ParseIndex(a, &c.faults.dropAckAtFrame); },
     [](const Config& c) { return c.faults.dropAckAtFrame >= 0; }},
    {Fault::SilentFrom, "silent-from", "N", "answer nothing from frame N on",
     [](Config& c, const std::string& a) { return ParseIndex(a, &c.faults.silentFromFrame); },
     [](const Config& c) { return c.faults.silentFromFrame >= 0; }},
    {Fault::WrongRomCrc, "wrong-rom-crc", nullptr, "COM_CRC16 answers the flash's CRC plus one",
     [](Config& c, const std::string&) { return c.faults.wrongRomCrc = true, true; },
     [](const Config& c) { return c.faults.wrongRomCrc; }},
    {Fault::DropSent, "drop-sent", "N", "drop byte N of what the board sends in a job (its\nanswer to 0x55 is byte 0)",
     [](Config& c, const std::string& a) { return ParseIndex(a, &c.faults.dropSentAt); },
     [](const Config& c) { return c.faults.dropSentAt >= 0; }},
    {Fault::CorruptSent, "corrupt-sent", "N", "send that byte XOR FF",
     [](Config& c, const std::string& a) { return ParseIndex(a, &c.faults.corruptSentAt); },
     [](const Config& c) { return c.faults.corruptSentAt >= 0; }},
    {Fault::ErrorAnswer, "error-answer", "CC:EE[:N]",
     "answer command CC (hex) with CC|80 then error code\nEE, every time or only the N-th time (0 = first);\n"
     "may be given for several commands",
     [](Config& c, const std::string& a) { return ParseErrorAnswer(a, &c.faults.errorAnswers); },
     [](const Config& c) { return !c.faults.errorAnswers.empty(); }},
    {Fault::Protected, "protected", nullptr, "answer 0x40 with 16 (ID-code protected)",
     [](Config& c, const std::string&) { return c.faults.protectedRom = true, true; },
     [](const Config& c) { return c.faults.protectedRom; }},
    {Fault::WrongRomSum, "wrong-rom-sum", nullptr, "0x4B answers the flash's sum plus one",
     [](Config& c, const std::string&) { return c.faults.wrongRomSum = true, true; },
     [](const Config& c) { return c.faults.wrongRomSum; }},
    {Fault::Rxv2Error, "rxv2-error", "HH[:CC]",
     "answer the first command HH (status check) with the\nerror code CC (default C3)",
     [](Config& c, const std::string& a) {
         // The command is stored last, after both parts have parsed, because rxv2ErrorCommand is
         // what isSet looks at. A refused argument therefore leaves both fields as they were.
         std::string command, code;
         bool hasCode = false;
         SplitAtColon(a, &command, &code, &hasCode);
         uint8_t cmd = 0;
         if (!ParseByte(command, &cmd) || (hasCode && !ParseByte(code, &c.faults.rxv2ErrorCode))) return false;
         c.faults.rxv2ErrorCommand = cmd;
         return true;
     },
     [](const Config& c) { return c.faults.rxv2ErrorCommand >= 0; }},
    {Fault::Rxv2IdAuthentication, "rxv2-id-auth", nullptr, "0x2C reports ID authentication active",
     [](Config& c, const std::string&) { return c.faults.rxv2IdAuthentication = true, true; },
     [](const Config& c) { return c.faults.rxv2IdAuthentication; }},
    {Fault::Rxv2LockBit, "rxv2-lock-bit", "N", "0x23 reports a lock bit in byte N (0..97) of its data",
     [](Config& c, const std::string& a) {
         // The data has 98 bytes, numbered from 0, so 97 is the last index taken and 98 is
         // refused.
         return ParseIndex(a, &c.faults.rxv2LockBitAt) && c.faults.rxv2LockBitAt < 98;
     },
     [](const Config& c) { return c.faults.rxv2LockBitAt >= 0; }},
    {Fault::Rxv2BadSum, "rxv2-bad-sum", "HH",
     "the first data answer to command HH (else its first\nstatus answer) carries a SUM off by one",
     [](Config& c, const std::string& a) {
         // The command goes through a local byte because the field must also hold a negative value
         // for unset; this keeps command 0x00 distinct from no fault.
         uint8_t cmd = 0;
         return ParseByte(a, &cmd) && (c.faults.rxv2BadSumCommand = cmd, true);
     },
     [](const Config& c) { return c.faults.rxv2BadSumCommand >= 0; }},
    {Fault::Rxv2LongLength, "rxv2-long-length", "HH", "that answer announces 0x1000 bytes instead of its length",
     [](Config& c, const std::string& a) {
         // Kept in a field of its own, so this fault and rxv2-bad-sum can be set together, for the
         // same command or for different ones.
         uint8_t cmd = 0;
         return ParseByte(a, &cmd) && (c.faults.rxv2LongLengthCommand = cmd, true);
     },
     [](const Config& c) { return c.faults.rxv2LongLengthCommand >= 0; }},
    {Fault::Rxv2ByteGap, "rxv2-byte-gap", "HH:MS",
     "send every answer to command HH byte by byte, MS\nmilliseconds apart",
     [](Config& c, const std::string& a) {
         // "HH:MS" mixes bases: "23:50" is command 0x23 with gaps of 50 ms. The milliseconds are
         // parsed last, so nothing has been stored if an earlier part is refused. A gap of 0 is
         // accepted and still counts as set, since isSet looks at the command.
         std::string command, ms;
         bool hasMs = false;
         SplitAtColon(a, &command, &ms, &hasMs);
         uint8_t cmd = 0;
         if (!hasMs || !ParseByte(command, &cmd) || !ParseIndex(ms, &c.faults.rxv2GapMs)) return false;
         c.faults.rxv2GapCommand = cmd;
         return true;
     },
     [](const Config& c) { return c.faults.rxv2GapCommand >= 0; }},
    {Fault::Rxv2ReadExtra, "rxv2-read-extra", "N",
     "the last answer to each 0x15 range carries N bytes\nmore than the range holds",
     [](Config& c, const std::string& a) {
         // Zero is this field's unset value, so it is refused here instead of being accepted as a
         // fault that isSet would not report.
         return ParseIndex(a, &c.faults.rxv2ReadExtra) && c.faults.rxv2ReadExtra > 0;
     },
     [](const Config& c) { return c.faults.rxv2ReadExtra > 0; }},
};

}  // namespace

// A view of the static table, so it stays valid for the whole run, as do the row pointers
// ApplyFault returns.
std::span<const FaultEntry> FaultTable() { return kFaults; }

// Splits the spec at its first '=', finds the row and lets it parse the argument:
// "pause-block=2:500" passes "2:500" to the pause-block row. The result is that row, or nullptr
// for an unknown name, a missing or unwanted argument, or one the row refuses. The family is not
// looked at here; FaultsNotTakenReason does that once the Config is complete.
const FaultEntry* ApplyFault(Config& cfg, const std::string& spec) {
    const size_t eq = spec.find('=');
    // Without '=', eq is npos and the name is the whole spec.
    const std::string name = spec.substr(0, eq);
    const auto it =
        std::find_if(std::begin(kFaults), std::end(kFaults), [&](const FaultEntry& e) { return name == e.name; });
    if (it == std::end(kFaults)) return nullptr;
    const bool hasArgument = eq != std::string::npos;
    // Presence is judged by the '=', not by the text after it: "silent=" is refused although its
    // argument is empty, and so is "drop-echo" without one.
    if (hasArgument != (it->argument != nullptr)) return nullptr;
    return it->apply(cfg, hasArgument ? spec.substr(eq + 1) : "") ? &*it : nullptr;
}

// Works from the finished Config, so the order in which family and faults were set does not
// matter. An empty result means the family takes all faults that are set. A classic Config with
// protected and drop-ack gives "the classic target cannot apply the faults drop-ack, protected",
// in table order.
std::string FaultsNotTakenReason(const Config& cfg) {
    std::string names;
    int count = 0;
    for (const FaultEntry& e : kFaults) {
        // For a family that has no row, FamilyTakes is false throughout, so each set fault is
        // listed and the family shows as "?".
        if (!e.isSet(cfg) || FamilyTakes(cfg.family, e.fault)) continue;
        // The post-increment is still 0 for the first name, which therefore gets no comma in
        // front.
        names += (count++ ? ", " : "") + std::string(e.name);
    }
    if (count == 0) return "";
    return std::string("the ") + FamilyName(cfg.family) + " target cannot apply the fault" + (count > 1 ? "s " : " ") +
           names;
}

}  // namespace k2sim
