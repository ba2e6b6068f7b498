// kestro2-cli info and ports.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_operator.h"
#include "cli/port_info.h"
#include "cli/write_guards.h"
#include "files/cpu_info.h"
#include "link/file_prompts.h"
#include "link/link.h"
#include "platform/sjis.h"

namespace k2cli {

namespace {

// Returns the value already in double quotes, so it can go into the JSON as a string: 0x1FFFF
// gives "1FFFF" in capitals, with no padding and no 0x. The longest result, eight digits and two
// quotes, fits the buffer with its terminator.
std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"%X\"", v);
    return buf;
}

}  // namespace

// main passes its arguments shifted by one, so argv[0] is the command's name here and argc is 2
// when exactly one argument follows it. Standard output carries only the help or the JSON; usage
// errors return 2, an unusable file 1.
int RunInfo(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::puts("usage: kestro2-cli info FILE.KSI\nPrints the parsed CPU information file as one JSON object.");
        return 0;
    }
    if (argc != 2) {
        std::fputs("usage: kestro2-cli info FILE.KSI\n", stderr);
        return 2;
    }
    k2::MemorySettingsStore store;
    CliOperator op;
    k2::Context ctx(op, store);
    ctx.EnglishMode = true;
    k2::cpu_info_t info;
    std::string path = argv[1];
    const k2::CpuInfoStatus read = ReadCpuInfoInput(path, info);
    // Called for every read status, before either exit below: the first of them returns 1 with no
    // message of its own.
    k2::ShowCpuInfoBox(ctx, read);
    if (!k2::HasCpuInfoMagic(read)) return 1;
    if (read != k2::CpuInfoStatus::Ok) {
        std::fprintf(stderr, "kestro2-cli info: %s: not a valid CPU information file\n", path.c_str());
        return 1;
    }
    std::string rates, labels;
    // The separator goes in front of every entry but the first, so two rates give "9600, 19200"
    // and a count of zero leaves both JSON arrays empty. Labels are quoted here, rates stay bare
    // numbers.
    for (int i = 0; i < info.baudCount; ++i) {
        if (i) {
            rates += ", ";
            labels += ", ";
        }
        rates += std::to_string(info.baudRates[static_cast<size_t>(i)]);
        labels += JsonString(k2::SjisToUtf8(info.baudLabels[static_cast<size_t>(i)]));
    }
    std::printf(
        "{\"cpuType\": %d, \"cpuName\": %s, \"programFile\": %s, \"baudCount\": %d, \"baudRates\": [%s], "
        "\"baudLabels\": [%s], \"eraseSelection\": %d, \"blockSize\": %d, \"romLast\": %s, \"romBase\": %s}\n",
        info.cpuType, JsonString(k2::SjisToUtf8(info.cpuName)).c_str(),
        JsonString(k2::SjisToUtf8(info.programFile)).c_str(), info.baudCount, rates.c_str(), labels.c_str(),
        info.eraseSelection, info.blockSize, Hex32(info.romLast).c_str(), Hex32(info.romBase).c_str());
    return 0;
}

int RunPorts(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::puts(
            "usage: kestro2-cli ports\n"
            "Lists the serial ports: device, list entry (COMn), USB vendor:product IDs,\n"
            "serial number, product, /dev/serial/by-id name, and \"in use\" when a\n"
            "process has the port open.");
        return 0;
    }
    if (argc > 1) {
        std::fputs("usage: kestro2-cli ports\n", stderr);
        return 2;
    }
    // An empty list is not a failure: the notice goes to standard error, standard output stays
    // empty for a script reading it, and the status is still 0.
    const std::vector<PortInfo> ports = InspectPorts();
    for (const PortInfo& p : ports) std::printf("%s\n", PortLine(p).c_str());
    if (ports.empty()) std::fputs("no serial ports found\n", stderr);
    return 0;
}

}  // namespace k2cli
