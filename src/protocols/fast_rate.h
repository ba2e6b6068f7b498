// Fast-transfer bit rates: the BRR a clock needs for a rate and the rate
// error it causes (as the window's BRR calculator shows them), and the choice
// of the fastest rate a target's clock reaches within the recommended error.
// Pure: no port, no context.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "settings/job_inputs.h"

namespace k2 {

// The rate error the BRR calculator recommends staying within, per cent
// ("Recommend that error is within 2%.").
constexpr double kBrrErrorLimit = 2.0;

struct BrrValue {
    int brr = 0;
    double error = 0;  // per cent; positive: the target runs faster than wanted
};

// The BRR calculator's rows for a clock in Hz and a bit rate: B - 1, B and
// B + 1 (each within 0..255) for B = clock / (32 x rate) - 1, and the row
// of B. None when B is outside 0..255 (or the rate is not positive).
struct BrrRows {
    std::vector<BrrValue> rows;
    int selected = -1;
};
std::optional<BrrRows> BrrCandidates(uint64_t clockHz, int bitRate);
// The rate error of BRR value brr: (clock / (32 x rate x (brr + 1)) - 1) x 100.
double BrrError(uint64_t clockHz, int bitRate, int brr);
// The candidate with the smallest error, when that is within the limit.
std::optional<BrrValue> BrrWithinLimit(uint64_t clockHz, int bitRate);

// The rates of `rates` the target reaches, fastest first: with a divided
// clock each rate whose BRR stays within the limit (and that BRR when the
// host sends it); without one every rate.
std::vector<FastRateChoice> FastRateChoices(const std::vector<int>& rates, std::optional<uint64_t> dividedClock,
                                            bool hostSendsBrr);

}  // namespace k2
