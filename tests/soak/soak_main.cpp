// kestro2-soak N [SEED]: N write jobs back to back through the core, each
// family in turn against a simulated target of its own, with random programs
// (write units and contents) and, now and then, one random fault on the line
// or in the target. Every outcome is checked against the target's flash: a
// job that completed must have left the program there, one that did not must
// have shown a message; and the process's open descriptors and resident
// memory must stay steady. Prints a line every 100 jobs and a summary; exit
// status 1 on any false success, silent failure, leaked descriptor or growth
// of memory. A job that failed with no fault injected is listed apart: with
// the short answer tick these jobs use, a machine under load can make a wait
// of 200 ms run out.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "family_jobs.h"

namespace {

using k2sim::Family;

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3;  // ".", ".." and the directory's own descriptor
}

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:" && in >> value) return value;
        in.ignore(1 << 10, '\n');
    }
    return -1;
}

struct Tally {
    int jobs = 0, completed = 0, failed = 0, faulted = 0, recovered = 0;
};

// One random fault, about one job in rate; a description, or "" for none.
std::string RandomFault(std::mt19937& rng, k2sim::Config& cfg, const k2test::FamilyPage& page, int rate) {
    if (std::uniform_int_distribution<int>(0, rate - 1)(rng) != 0) return "";
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    switch (pick(0, 4)) {
    case 0: cfg.faults.dropSentAt = pick(0, 400); return "drop-sent=" + std::to_string(cfg.faults.dropSentAt);
    case 1: cfg.faults.corruptSentAt = pick(0, 400); return "corrupt-sent=" + std::to_string(cfg.faults.corruptSentAt);
    case 2:
        cfg.faults.pauseBeforeBlock = pick(0, 2);
        cfg.faults.pauseMs = pick(0, page.blockWaitMs * 2);
        return "pause-block=" + std::to_string(cfg.faults.pauseBeforeBlock) + ":" + std::to_string(cfg.faults.pauseMs);
    case 3:
        cfg.faults.disconnectAfterBlocks = pick(0, 3);
        return "disconnect-after=" + std::to_string(cfg.faults.disconnectAfterBlocks);
    default:
        if (!k2sim::FamilyTakes(page.family, k2sim::Fault::BlockError)) return "";
        cfg.faults.blockErrorAt = pick(0, 3);
        return "block-error=" + std::to_string(cfg.faults.blockErrorAt);
    }
}

// Random distinct write units of the page's ROM (the external flash's first two excepted).
std::vector<int> RandomUnits(std::mt19937& rng, const k2test::FamilyPage& page, uint32_t romSize) {
    const int total = static_cast<int>(romSize / static_cast<uint32_t>(page.unit));
    const int first = page.family == Family::ExtFlash ? 2 : 0;
    const int most = page.family == Family::ExtFlash ? 4 : 12;
    std::set<int> units;
    const int count = std::uniform_int_distribution<int>(1, most)(rng);
    while (static_cast<int>(units.size()) < count)
        units.insert(std::uniform_int_distribution<int>(first, total - 1)(rng));
    return {units.begin(), units.end()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::atoi(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: kestro2-soak N [SEED] [FAULT-RATE]\n");
        return 2;
    }
    const int jobs = std::atoi(argv[1]);
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
    const int rate = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    std::mt19937 rng(seed);
    std::map<Family, Tally> tally;
    std::vector<std::string> problems;
    std::vector<std::string> unfaultedFailures;
    size_t reported = 0;  // problems printed so far
    int firstFds = -1, maxFds = 0;
    long baseRss = -1, maxRss = 0;
    const auto t0 = std::chrono::steady_clock::now();

    for (int i = 0; i < jobs; ++i) {
        const k2test::FamilyPage& page = k2test::FamilyPages()[static_cast<size_t>(i) % k2test::FamilyPages().size()];
        uint32_t romSize = 0;
        {
            k2::cpu_info_t info;
            k2::ReadCpuInfoFile(k2test::BinPath(page.ksi), info);
            romSize = info.romLast + 1;
        }
        const std::vector<int> units = RandomUnits(rng, page, romSize);
        k2test::FamilyJob job(page, units, static_cast<uint32_t>(rng()));
        job.page.verify = (rng() & 3) != 0;
        const std::string fault = RandomFault(rng, job.cfg, page, rate);
        Tally& t = tally[page.family];
        ++t.jobs;
        if (!fault.empty()) ++t.faulted;
        std::string what = std::string(k2sim::FamilyName(page.family)) + " job " + std::to_string(i + 1) + " (" +
                           std::to_string(units.size()) + " units" + (fault.empty() ? "" : ", " + fault) + ")";
        if (!job.Run()) {
            problems.push_back(what + ": " + job.problem);
            continue;
        }
        if (job.outcome.Completed()) {
            ++t.completed;
            if (!fault.empty()) ++t.recovered;
            job.sim->waitIdle();
            if (job.sim->flash() != job.Image()) problems.push_back(what + ": completed, but the flash differs");
            if (!job.FinishedShown()) problems.push_back(what + ": completed without the finished text");
        } else {
            ++t.failed;
            if (job.op.boxes.empty()) problems.push_back(what + ": failed without a message");
            if (job.FinishedShown()) problems.push_back(what + ": failed, but showed the finished text");
            if (fault.empty()) {
                unfaultedFailures.push_back(what + ": " + job.Boxes());
                std::printf("failed with no fault injected: %s\n", unfaultedFailures.back().c_str());
            }
        }
        if (k2::LinkIsOpen(job.ctx)) problems.push_back(what + ": the port stayed open");
        for (; reported < problems.size(); ++reported) std::printf("PROBLEM: %s\n", problems[reported].c_str());
        job.sim.reset();

        const int fds = OpenDescriptors();
        const long rss = ResidentKiB();
        if (i == 5) firstFds = fds, baseRss = rss;  // after each family's first job
        maxFds = std::max(maxFds, fds);
        maxRss = std::max(maxRss, rss);
        if ((i + 1) % 100 == 0 || i + 1 == jobs) {
            const auto s =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
            std::printf("%5d jobs  %4lds  descriptors %d  RSS %ld KiB  problems %zu\n", i + 1, static_cast<long>(s),
                        fds, rss, problems.size());
            std::fflush(stdout);
        }
    }

    std::printf("\n%-9s %6s %9s %6s %8s %9s\n", "family", "jobs", "completed", "failed", "faulted", "recovered");
    for (const auto& [f, t] : tally)
        std::printf("%-9s %6d %9d %6d %8d %9d\n", k2sim::FamilyName(f), t.jobs, t.completed, t.failed, t.faulted,
                    t.recovered);
    const int lastFds = OpenDescriptors();
    std::printf("descriptors: %d after the first jobs, %d at most, %d at the end\n", firstFds, maxFds, lastFds);
    std::printf("RSS: %ld KiB after the first jobs, %ld KiB at most, %ld KiB at the end\n", baseRss, maxRss,
                ResidentKiB());
    if (firstFds >= 0 && lastFds > firstFds)
        problems.push_back("descriptors grew from " + std::to_string(firstFds) + " to " + std::to_string(lastFds));
    // The ROM image of a job is 14 MiB; more than two of them beyond the start is growth.
    if (baseRss >= 0 && maxRss > baseRss + 32 * 1024)
        problems.push_back("RSS grew from " + std::to_string(baseRss) + " to " + std::to_string(maxRss) + " KiB");
    std::printf("jobs that failed with no fault injected: %zu\n", unfaultedFailures.size());
    for (; reported < problems.size(); ++reported) std::printf("PROBLEM: %s\n", problems[reported].c_str());
    std::printf("%s\n", problems.empty() ? "soak: no problem" : "soak: FAILED");
    return problems.empty() ? 0 : 1;
}
