// What one write over the standard boot protocol holds while it runs, and the
// steps that its flows (the standard one and the external-flash variant) share.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files/cpu_info.h"
#include "link/context.h"
#include "link/messages.h"
#include "link/outcome.h"
#include "protocols/standard/standard_frames.h"

namespace k2 {

struct StandardWrite {
    StandardWrite(Context& c, cpu_info_t& page, const std::string& port, TextLanguage lang)
        : ctx(c), info(page), portName(port), language(lang) {}

    Context& ctx;
    cpu_info_t& info;  // the page's record (the "U85N" fallback changes its device code)
    std::string portName;
    TextLanguage language;
    uint32_t imageBase = 0;  // the target address of the ROM image's first byte
    int lineRate = 0;        // the bit rate the port runs at after the switch
    JobOutcome outcome = JobOutcome::Of(JobEnd::Failed);

    std::string Text(const Msg& m) const { return Pick(ctx.language(), m, language); }
    // A failure that ends the write: its error box, which closes the port. Always false.
    bool Fail(const Msg& m);
    // The write ends after a link failure that has been reported: the port
    // closed, no further message. Always false.
    bool Lost();
    // Sends bytes in one write; false after a failed write (reported, port closed).
    [[nodiscard]] bool Send(std::span<const uint8_t> bytes);
    // One answer byte; false (port closed) when the wait for it failed.
    [[nodiscard]] bool Read(uint8_t& byte);
    // The operator aborted: Abort button off, port closed, progress 0, the
    // status text; the outcome is Cancelled. Always false.
    bool Cancel(const Msg& status);
};

// What the target may answer to a command: the accepting byte(s), or its
// error byte followed by a code that selects the message.
struct CodeText {
    uint8_t code;
    Msg text;
};
struct AnswerRule {
    uint8_t accepted = 0x06;
    int alsoAccepted = -1;
    uint8_t error = 0;
    std::span<const CodeText> codes;
    Msg otherCode;
    Msg otherAnswer;
};

// True when the answer accepts; otherwise reads the error code where there is
// one and fails with the matching message.
[[nodiscard]] bool CheckAnswer(StandardWrite& w, uint8_t answer, const AnswerRule& rule);
// Sends a command and checks the answer to it (waited for TimeOut1).
[[nodiscard]] bool Command(StandardWrite& w, std::span<const uint8_t> bytes, const AnswerRule& rule);

// The rest of the answer to an accepted memory read: the announced size (it
// only counts towards the checksum), exactly into.size() bytes, waited for up
// to waitSeconds, and the checksum. timeOutFailure: the failure a wait that
// runs out ends with; null: the short read then fails as a size error. False
// when the write has ended (reported).
[[nodiscard]] bool ReadMemoryAnswer(StandardWrite& w, std::span<uint8_t> into, int waitSeconds,
                                    const Msg* timeOutFailure);

// Where the image of a page whose ROM ends at FFFFFFFF starts.
uint32_t TopRomBase(const cpu_info_t& info);
// The address of image offset 0: the ROM base, else TopRomBase for a device
// (the page's device code) whose ROM ends at FFFFFFFF, else 0.
uint32_t ImageBase(const cpu_info_t& info);
// The texts of a device's flow: the external-flash variant speaks Japanese only.
TextLanguage LanguageOf(const DeviceRow& device);

// From the supported-device inquiry to the confirmed new bit rate (with the
// device's one retry at the page's rate). True when the target runs at the
// new rate; false when the write has ended (reported, port closed).
[[nodiscard]] bool SelectDeviceAndRate(StandardWrite& w);

// The standard exchange after the bit-rate switch: erase, mat selection,
// programming, verify. Every end closes the port.
JobOutcome ProgramAndVerify(StandardWrite& w);

}  // namespace k2
