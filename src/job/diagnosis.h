// Why a job failed, in words a newcomer can act on: what the target answered
// where another answer was expected, what that answer looks like, and what to
// check. The described texts stay as they were shown; front ends print these
// lines after them.
#pragma once

#include <string>
#include <vector>

#include "link/context.h"
#include "link/outcome.h"

namespace k2 {

// How a front end names the things the operator may have to change.
struct FixWords {
    std::string cpuInfo = "--ksi";               // the CPU information file
    std::string bitRate = "--baud";              // the page's bit rate
    std::string portList = "kestro2-cli ports";  // where the ports are listed
    std::string fastAndClock =
        "add --fast auto --clock CLOCK_HZ (the fastest rate the clock reaches), or --fast N --brr CLOCK_HZ "
        "(N 0..4: 19200 to 230400 bit/s; CLOCK_HZ: the target's clock, e.g. 20000000)";
    std::string brrValue =
        "add --brr N (the BRR value for the fast rate; the window's BRR calculator "
        "proposes one)";
    std::string brrNumber = "--brr takes a decimal number, such as 20000000 or 4";
    std::string targetClock = "add --clock HZ (the target's clock, e.g. 20000000)";
    std::string rateInReach =
        "check --clock, or give a rate the clock divides to (--fast-rate N, or --fast IDX with --brr N)";
    std::string program = "give the program to write: kestro2-cli write [options] PROGRAM";
    std::string binaryBase = "give --binary-base ADDR";
};

// English lines explaining how the job ended (none for a completed or refused
// job, or one whose failure the shown texts already explain): from the
// answers the context's trace kept and the page's CPU type.
std::vector<std::string> ExplainFailure(const Context& ctx, const JobOutcome& outcome, const FixWords& words = {});

// English lines saying what to change after a page or file was refused
// before the port opened (none when the shown text says it already): for a
// program, where and why it was refused.
std::vector<std::string> ExplainRefusal(const Context& ctx, const FixWords& words = {});

// "0xE6".
std::string HexByte(unsigned byte);

}  // namespace k2
