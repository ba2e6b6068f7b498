// kestro2-cli: write jobs without a window, for scripts, production lines and build servers.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"

#include "cli/scramble_cmd.h"
#include "files/data_search.h"
#include "platform/console.h"
#include "platform/std_descriptors.h"

namespace {

// The sample program as the data search path finds it, so that the help's
// first write works from any folder.
std::string SampleProgramPath() {
    // When the search finds no file, the help shows the bare name, so the printed command then
    // needs a current folder that holds the sample.
    return k2::FindDataFile("SAMPLE.MOT", k2::DataFolders(k2::ApplicationDirectory())).path.value_or("SAMPLE.MOT");
}

// The caller picks the stream: stdout for help that was asked for, stderr after a usage error. The
// text is a printf format whose one %s takes the sample's path, so a literal percent sign added to
// it must be doubled.
void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: kestro2-cli COMMAND [options]\n"
                 "\n"
                 "commands:\n"
                 "  write [options] [PROGRAM]   write an S-record program into a target (see write --help)\n"
                 "  station [options] [PROGRAM] write every board that is plugged in, until Ctrl-C\n"
                 "                              (write --watch; see write --help)\n"
                 "  info FILE.KSI               print a CPU information file as JSON\n"
                 "  ports                       list the serial ports found (USB IDs, serial number,\n"
                 "                              /dev/serial/by-id name, in use)\n"
                 "  scramble [--name NAME | --key HEX] IN OUT   pack a file into a scrambled container\n"
                 "  descramble [--name NAME | --key HEX] IN OUT  unpack a scrambled container\n"
                 "\nA first write against the simulator: start kestro2-sim in another terminal, then\n"
                 "  kestro2-cli write -k SIMCLS.KSI -p DEVICE -b 9600 -v %s\n"
                 "with DEVICE the path kestro2-sim printed.\n"
                 "\nenvironment: KESTRO2_PORT, KESTRO2_KSI (defaults for --port, --ksi),\n"
                 "KESTRO2_HOME (the application directory)\n"
                 "options: --help, -V/--version\n"
                 "exit status: 0 success, 1 failure or cancelled, 2 usage error\n",
                 SampleProgramPath().c_str());
}

// The commands, for the nearest one to a misspelt name.
constexpr k2cli::OptionSpec kCommands[] = {
    {"write", 0, false}, {"station", 0, false},  {"info", 0, false},
    {"ports", 0, false}, {"scramble", 0, false}, {"descramble", 0, false},
};

// Returns 2, the usage error status the help lists. The suggestion joins the same line, and the
// blank line after it sets the help apart.
int UnknownCommand(const std::string& cmd) {
    std::fprintf(stderr, "kestro2-cli: unknown command '%s'", cmd.c_str());
    if (std::optional<std::string> near = k2cli::NearestOption(cmd, kCommands))
        std::fprintf(stderr, "; did you mean %s?", near->c_str());
    std::fputs("\n\n", stderr);
    Usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** systemArgv) {
    k2::EnsureStandardDescriptors();
    k2::PrepareConsole();
    // Arguments as UTF-8 on every system (file names under any folder name).
    std::vector<std::string> args = k2::Utf8Arguments(argc, systemArgv);
    // These pointers reach into the strings of args, so args must stay alive and unchanged for as
    // long as a command runs.
    std::vector<char*> argvUtf8;
    for (std::string& a : args) argvUtf8.push_back(a.data());
    // A command may rely on argv[argc] being null, as in any main. It has to be added before
    // data() is taken below, since push_back can move the array.
    argvUtf8.push_back(nullptr);
    // From here on the count is that of the converted arguments, not the system's.
    argc = static_cast<int>(args.size());
    char** argv = argvUtf8.data();
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        Usage(stdout);
        return 0;
    }
    if (cmd == "--version" || cmd == "-V") {
        std::printf("kestro2-cli %s\n", KESTRO2_VERSION);
        return 0;
    }
    // Each command gets the arguments shifted by one, so its own name sits at index 0, which
    // ParseArgs skips. "kestro2-cli write -v A.MOT" has argc 4; RunWrite sees 3, starting at
    // "write". What the command returns becomes the exit status.
    if (cmd == "write") return k2cli::RunWrite(argc - 1, argv + 1);
    if (cmd == "station") return k2cli::RunStationCommand(argc - 1, argv + 1);
    if (cmd == "info") return k2cli::RunInfo(argc - 1, argv + 1);
    if (cmd == "ports") return k2cli::RunPorts(argc - 1, argv + 1);
    if (cmd == "scramble") return RunScrambleCommand(argc - 1, argv + 1);
    if (cmd == "descramble") return RunDescrambleCommand(argc - 1, argv + 1);
    return UnknownCommand(cmd);
}
