#include "protocols/fast_rate.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace k2 {

double BrrError(uint64_t clockHz, int bitRate, int brr) {
    const long double ratio = static_cast<long double>(clockHz) /
                              (32.0L * static_cast<long double>(bitRate) * static_cast<long double>(brr + 1));
    return static_cast<double>((ratio - 1.0L) * 100.0L);
}

std::optional<BrrRows> BrrCandidates(uint64_t clockHz, int bitRate) {
    if (bitRate <= 0) return std::nullopt;
    // A clock far beyond 32 bits can only give a B far above 255.
    const uint64_t clock = std::min<uint64_t>(clockHz, 1ULL << 40);
    const long long b = static_cast<long long>(clock / (32ULL * static_cast<uint64_t>(bitRate))) - 1;
    if (b < 0 || b > 255) return std::nullopt;
    BrrRows out;
    const auto add = [&](long long brr) {
        out.rows.push_back({static_cast<int>(brr), BrrError(clock, bitRate, static_cast<int>(brr))});
    };
    if (b > 0) add(b - 1);
    out.selected = static_cast<int>(out.rows.size());
    add(b);
    if (b < 255) add(b + 1);
    return out;
}

std::optional<BrrValue> BrrWithinLimit(uint64_t clockHz, int bitRate) {
    const std::optional<BrrRows> rows = BrrCandidates(clockHz, bitRate);
    if (!rows) return std::nullopt;
    const auto best = std::min_element(rows->rows.begin(), rows->rows.end(), [](const BrrValue& a, const BrrValue& b) {
        return std::fabs(a.error) < std::fabs(b.error);
    });
    if (std::fabs(best->error) > kBrrErrorLimit) return std::nullopt;
    return *best;
}

std::vector<FastRateChoice> FastRateChoices(const std::vector<int>& rates, std::optional<uint64_t> dividedClock,
                                            bool hostSendsBrr) {
    std::vector<int> sorted = rates;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    std::vector<FastRateChoice> choices;
    for (int rate : sorted) {
        if (!dividedClock) {
            choices.push_back({rate, std::nullopt, 0});
            continue;
        }
        const std::optional<BrrValue> brr = BrrWithinLimit(*dividedClock, rate);
        if (!brr) continue;
        choices.push_back({rate, hostSendsBrr ? std::optional<int>(brr->brr) : std::nullopt, brr->error});
    }
    return choices;
}

}  // namespace k2
