/*
 * Turns the record of a refused or failed job into lines of advice for the user. ExplainRefusal
 * and ExplainFailure find out what happened partly from flags and bytes in the trace and partly by
 * matching the texts of the boxes against known messages, which Shown and FormattedAs do. Both
 * pick the CPU type row by the cpuType at the page index, and a null row only drops the advice
 * that depends on it. The context is read and never changed, so the trace has to be filled before
 * either is called.
 */
#include "job/diagnosis.h"

#include <algorithm>
#include <optional>

#include "job/job_texts.h"
#include "link/messages.h"
#include "protocols/family.h"
#include "protocols/flow_texts.h"

namespace k2 {

namespace {

// The boot ROMs a handshake answer stands for.
struct BootRomKind {
    uint8_t answer;
    // Completes "the board answered like ...", so it carries its own article.
    const char* looksLike;
};
constexpr BootRomKind kBootRomKinds[] = {
    {0xAA, "a classic or command-protocol boot ROM"},
    {0xE6, "a standard boot ROM"},
    {0xC1, "an RX v2 boot ROM"},
};

// Whether text is what the printf format gives for some values: its literal
// pieces in order, each number anywhere between them ("%%" is a "%").
bool FormattedAs(const std::string& text, const std::string& format) {
    // Text before at is already matched, and the format before from is already read. With the
    // format "%d of %d" and the text "3 of 10", the empty first piece matches at 0, " of " matches
    // at 1 and moves at to 5, and the empty last piece ends the text, so the result is true. What
    // stands between the pieces is not checked to be a number.
    size_t at = 0, from = 0;
    bool first = true;
    for (;;) {
        // Finds the next real conversion; a "%%" pair is stepped over whole, so its second "%" is
        // not taken for the start of one.
        size_t conversion = format.find('%', from);
        while (conversion != std::string::npos && conversion + 1 < format.size() && format[conversion + 1] == '%')
            conversion = format.find('%', conversion + 2);
        std::string piece =
            format.substr(from, conversion == std::string::npos ? std::string::npos : conversion - from);
        // Searching on from p + 1 keeps the "%" just left from pairing with the next one: "%%%%"
        // becomes "%%", not "%".
        for (size_t p = piece.find("%%"); p != std::string::npos; p = piece.find("%%", p + 1)) piece.erase(p, 1);
        if (conversion == std::string::npos) {
            // Without any conversion the whole text must be equal. Otherwise the last piece must
            // end the text, and the size test stops it from overlapping what is already matched:
            // "ab%dba" does not accept "aba".
            if (first) return text == piece;
            return text.size() >= at + piece.size() &&
                   text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
        }
        const size_t found = text.find(piece, at);
        // The first piece has to open the text; later ones may start anywhere from at onward.
        if (found == std::string::npos || (first && found != 0)) return false;
        at = found + piece.size();
        first = false;
        // Skips flags, width, precision and the length letter l, so for "%02X" it stops at the X.
        // A format that ends before its conversion letter matches nothing.
        from = format.find_first_not_of("-+ #0123456789.l", conversion + 1);
        if (from == std::string::npos) return false;
        ++from;  // the conversion letter
    }
}

// Both languages are tried, so the result does not depend on the one the box was shown in. The
// plain comparisons also accept a message shown as it stands, with a "%%" still doubled.
bool Shown(const Context& ctx, const Msg& m) {
    return std::any_of(ctx.trace.boxes.begin(), ctx.trace.boxes.end(), [&](const std::string& text) {
        return text == m.en || text == m.ja || FormattedAs(text, m.en) || FormattedAs(text, m.ja);
    });
}

// "0, 2, 4 and 10": the CPU types whose boot ROM gives this answer to 0x55.
std::string CpuTypesAnswering(uint8_t answer) {
    std::vector<int> types;
    for (const CpuTypeRow& row : CpuTypeTable())
        if (std::find(row.bootAnswers.begin(), row.bootAnswers.end(), answer) != row.bootAnswers.end())
            types.push_back(row.cpuType);
    // Puts the types in numeric order whatever the order of the table rows.
    std::sort(types.begin(), types.end());
    std::string text;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0) text += i + 1 == types.size() ? " and " : ", ";
        text += std::to_string(types[i]);
    }
    return text;
}

// "0xAA" or "0xE6 or 0xC1".
std::string Choices(const std::array<uint8_t, 2>& answers) {
    std::string text;
    for (uint8_t a : answers) {
        // Zero marks an unused slot, so a type with a single answer gives just "0xAA".
        if (a == 0) continue;
        if (!text.empty()) text += " or ";
        text += HexByte(a);
    }
    return text;
}

// A received 0x00 has to be ruled out first, or it would match the unused zero slot of a type with
// one answer.
bool Expected(const CpuTypeRow& row, std::optional<uint8_t> answer) {
    return answer && *answer != 0 &&
           std::find(row.bootAnswers.begin(), row.bootAnswers.end(), *answer) != row.bootAnswers.end();
}

std::string Received(std::optional<uint8_t> byte) { return byte ? "received " + HexByte(*byte) : "nothing came"; }

void ExplainSilentLine(const FixWords& w, std::vector<std::string>& lines) {
    lines.push_back(
        "the target did not answer the bit-rate matching (0x00): check that the board is in boot mode "
        "(boot pins set, then reset), the port (" +
        w.portList + "), the bit rate (" + w.bitRate + "), and that TX and RX are not swapped");
}

// The answer to 0x55 against what the page's family expects.
void ExplainBootAnswer(const Context& ctx, const CpuTypeRow& row, const FixWords& w, std::vector<std::string>& lines) {
    // Called only when the answer is missing or not among the row's own, so the advice below can
    // take a mismatch for granted.
    const std::optional<uint8_t> answer = ctx.trace.bootAnswer;
    const std::string expected = Choices(row.bootAnswers);
    lines.push_back("expected " + expected + " after 0x55, " + Received(answer));
    if (!answer) {
        lines.push_back(
            "the target matched the bit rate but did not answer 0x55: check that the board's boot mode "
            "is the one its CPU information file (" +
            w.cpuInfo + ") is for");
        return;
    }
    const auto kind = std::find_if(std::begin(kBootRomKinds), std::end(kBootRomKinds),
                                   [&](const BootRomKind& k) { return k.answer == *answer; });
    if (kind == std::end(kBootRomKinds)) {
        lines.push_back(HexByte(*answer) + " is no boot ROM's answer: the bit rate may not be the board's (" +
                        w.bitRate + "), or the line is noisy");
        return;
    }
    lines.push_back(std::string("the board answered like ") + kind->looksLike + " (CPU types " +
                    CpuTypesAnswering(*answer) + "); the CPU information file is for type " +
                    std::to_string(row.cpuType) + ": check " + w.cpuInfo);
}

// A failure whose answer the trace holds (the last byte waited for): the
// family's awaited answers, else the sent byte's echo.
void ExplainAwaitedAnswer(const Context& ctx, const CpuTypeRow* row, std::vector<std::string>& lines) {
    // Without a read there is no last answer to compare, and no line is added.
    if (!ctx.trace.answerRead) return;
    const auto expectedLine = [&](const std::string& expected) {
        lines.push_back("expected " + expected + ", " + Received(ctx.trace.lastAnswer));
    };
    if (row && row->texts) {
        // The first awaited answer whose message was shown wins, and the echo is then not
        // considered.
        for (const AwaitedAnswerText& a : row->texts->awaitedAnswers) {
            if (Shown(ctx, *a.message)) return expectedLine(a.expected);
        }
    }
    if (Shown(ctx, kMsgEcho)) expectedLine(HexByte(ctx.trace.lastSent) + " (the echo)");
}

// The board refused the device the CPU information file names.
bool DeviceRefused(const Context& ctx, const CpuTypeRow* row) {
    return row && row->texts && row->texts->deviceRefused && Shown(ctx, *row->texts->deviceRefused);
}

}  // namespace

// Unlike ExplainFailure, this does not stop at the first match: each shown message adds its hint,
// in table order. The program notes and the binary-file line follow whether or not a message
// matched. The page index must be valid for cpuInfo.
std::vector<std::string> ExplainRefusal(const Context& ctx, const FixWords& words) {
    // The BRR field of a page that needs a clock holds the clock.
    const CpuTypeRow* row = FindCpuType(ctx.cpuInfo[static_cast<size_t>(ctx.JobSettings.pageIndex)].cpuType);
    const bool clockField = row && row->needsFastTransferAndClock;
    const std::pair<const Msg*, const std::string*> hints[] = {
        {&kMsgNeedFast, &words.fastAndClock},
        {&kMsgNeedClock, &words.fastAndClock},
        {&kMsgNoBrr, clockField ? &words.fastAndClock : &words.brrValue},
        {&kMsgBrrNotNumber, &words.brrNumber},
        {&kMsgAutoNeedsClock, &words.targetClock},
        {&kMsgNoFastRateInReach, &words.rateInReach},
        {&kMsgFastRateOutOfReach, &words.rateInReach},
        {&kMsgNotIndicated, &words.program},
    };
    std::vector<std::string> lines;
    for (const auto& [message, hint] : hints)
        if (Shown(ctx, *message)) lines.push_back(*hint);
    lines.insert(lines.end(), ctx.trace.programNotes.begin(), ctx.trace.programNotes.end());
    if (ctx.trace.programLooksBinary) lines.push_back("this looks like a binary file; " + words.binaryBase);
    return lines;
}

// Only the low eight bits are used, so 0x1C1 gives "0xC1".
std::string HexByte(unsigned byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[(byte >> 4) & 0xF] + kDigits[byte & 0xF];
}

// Gives no lines unless the job failed or was cancelled. The cases run from the line itself
// through bit-rate matching and the boot answer to later answers, and only the first that fits is
// explained, since a fault at an early step makes the later ones meaningless.
std::vector<std::string> ExplainFailure(const Context& ctx, const JobOutcome& outcome, const FixWords& words) {
    std::vector<std::string> lines;
    if (outcome.end != JobEnd::Failed && outcome.end != JobEnd::Cancelled) return lines;
    const AnswerTrace& t = ctx.trace;
    const CpuTypeRow* row = FindCpuType(ctx.cpuInfo[static_cast<size_t>(ctx.JobSettings.pageIndex)].cpuType);

    if (t.lineClosed) {
        lines.push_back("the line closed: check that the adapter is plugged in and the board has power");
    } else if (Shown(ctx, kMsgNoComm) && !t.matchAnswer) {
        ExplainSilentLine(words, lines);
    } else if (t.matchAnswer && *t.matchAnswer != 0x00) {
        // A wrong byte shows that something did answer, so this advice names only the bit rate and
        // not the wiring.
        lines.push_back("expected 0x00 in answer to 0x00, received " + HexByte(*t.matchAnswer) +
                        ": the bit rate may not be the board's (" + words.bitRate + ")");
    } else if (row && t.bootAnswerRead && !Expected(*row, t.bootAnswer)) {
        // An answer that was waited for but never came also lands here, because Expected is false
        // for an empty value.
        ExplainBootAnswer(ctx, *row, words, lines);
    } else if (DeviceRefused(ctx, row)) {
        lines.push_back(
            "the board refused the clock mode of the device that the CPU information file names: "
            "the file is probably for another device; check " +
            words.cpuInfo);
    } else {
        ExplainAwaitedAnswer(ctx, row, lines);
    }
    // Stands outside the chain, so the warning is added whatever the cause, and also after a
    // cancel.
    if (ctx.written.blocks > 0)
        lines.push_back("the board is partly written (" + std::to_string(ctx.written.blocks) +
                        " blocks); write it again");
    return lines;
}

}  // namespace k2
