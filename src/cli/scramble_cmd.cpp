// kestro2-cli scramble / descramble: make and unpack scrambled containers.
#include "cli/scramble_cmd.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "files/file_util.h"
#include "files/rom_image.h"
#include "files/scramble.h"

using namespace k2;

namespace {

// The writer's buffers: a writing program is read into 65,536 bytes, a
// scrambled S-record file into the 4 MiB ReadBackBuffer.
constexpr size_t kWritingProgramBuffer = 65536;
// Bounds both directions: the container scramble may produce and the one descramble will read.
constexpr size_t kContainerLimit = kReadBackSize;

// name and key are optional so that "not given" stays distinct from an empty name or the key 0.
struct Options {
    std::optional<std::string> name;
    std::optional<uint32_t> key;
    std::vector<std::string> files;
    bool help = false;
};

// The key goes with the name of the scrambled file, so the default comes from OUT when scrambling
// and from IN when descrambling; the last argument picks the word.
void PrintUsage(std::FILE* to, const std::string& cmd) {
    std::fprintf(to,
                 "usage: kestro2-cli %s [--name NAME | --key HEX] IN OUT\n"
                 "%s"
                 "  --name NAME  take the key of NAME from the name table (default: the %s file's name)\n"
                 "  --key HEX    use this 32-bit key (hexadecimal, 0x optional)\n",
                 cmd.c_str(),
                 cmd == "scramble" ? "Writes IN as a scrambled container to OUT.\n"
                                   : "Checks the scrambled container IN and writes its plain content to OUT.\n",
                 cmd == "scramble" ? "OUT" : "IN");
}

// Parses argv[1..]; false (message written) on a usage error.
bool ParseOptions(int argc, char** argv, const std::string& cmd, Options& o) {
    // After "--" each argument is a file name, which allows names that begin with a dash.
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i] ? argv[i] : "";
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && (a == "-h" || a == "--help")) {
            o.help = true;
        } else if (!optionsDone &&
                   (a == "--name" || a.rfind("--name=", 0) == 0 || a == "--key" || a.rfind("--key=", 0) == 0)) {
            // The condition above let in nothing but the --name and --key forms, so this prefix is
            // enough to tell them apart.
            const bool isName = a.rfind("--name", 0) == 0;
            std::string value;
            const size_t eq = a.find('=');
            // Split at the first "=", so --name=A=B gives the name "A=B". Without "=" the next
            // argument is the value, even when it begins with a dash, and ++i keeps it from being
            // parsed again.
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < argc && argv[i + 1]) {
                value = argv[++i];
            } else {
                std::fprintf(stderr, "%s: %s needs a value\n", cmd.c_str(), a.c_str());
                return false;
            }
            if (isName) {
                // Refused rather than letting the last one win, as the wrong key would give a file
                // that cannot be unpacked as expected.
                if (o.name) {
                    std::fprintf(stderr, "%s: --name given twice\n", cmd.c_str());
                    return false;
                }
                o.name = value;
            } else {
                if (o.key) {
                    std::fprintf(stderr, "%s: --key given twice\n", cmd.c_str());
                    return false;
                }
                const std::optional<uint32_t> key = k2cli::ParseHex32(value);
                if (!key) {
                    std::fprintf(stderr, "%s: --key needs 1 to 8 hexadecimal digits, not \"%s\"\n", cmd.c_str(),
                                 value.c_str());
                    return false;
                }
                o.key = key;
            }
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            // A lone "-" is too short to get here and counts as a file name.
            std::fprintf(stderr, "%s: unknown option %s\n", cmd.c_str(), a.c_str());
            return false;
        } else {
            o.files.push_back(a);
        }
    }
    // Help skips the checks on key and files, so "--help" works alone. A bad option anywhere on
    // the line has already ended the parsing with an error.
    if (o.help) return true;
    if (o.name && o.key) {
        std::fprintf(stderr, "%s: give --name or --key, not both\n", cmd.c_str());
        return false;
    }
    // The callers index files[0] and files[1] without a check and rely on this count.
    if (o.files.size() != 2) {
        std::fprintf(stderr, "%s: expected IN and OUT, got %zu file name(s)\n", cmd.c_str(), o.files.size());
        return false;
    }
    for (const std::string& f : o.files) {
        if (f.empty()) {
            std::fprintf(stderr, "%s: empty file name\n", cmd.c_str());
            return false;
        }
    }
    return true;
}

// The key the options give, else the name table's key for defaultName.
// keyName is set to the name looked up (empty when --key was given).
uint32_t ChooseKey(const Options& o, const std::string& defaultName, std::string& keyName) {
    // A given key skips the table, and the cleared keyName shows that no name was looked up.
    // Otherwise a result of 0 is what the callers take as "not in the table".
    if (o.key) {
        keyName.clear();
        return *o.key;
    }
    keyName = o.name ? *o.name : defaultName;
    return ScrambleKeyForName(keyName);
}

// 2 marks a mistake on the command line; 1 is kept for files that cannot be read, converted or
// written.
int Usage(const std::string& cmd) {
    PrintUsage(stderr, cmd);
    return 2;
}

}  // namespace

// Reads IN, picks the key, scrambles in memory and writes OUT last, so a failure in an earlier
// step leaves an existing OUT untouched. The messages go to stderr; stdout is used for the help
// asked for.
int RunScrambleCommand(int argc, char** argv) {
    // argv[0] is the subcommand's name here, which is why the parsing starts at 1 and why the name
    // heads each message.
    const std::string cmd = argc > 0 && argv[0] ? argv[0] : "scramble";
    Options o;
    if (!ParseOptions(argc, argv, cmd, o)) return Usage(cmd);
    if (o.help) {
        PrintUsage(stdout, cmd);
        return 0;
    }
    const std::string& in = o.files[0];
    const std::string& out = o.files[1];

    // The largest plain content whose container still fits the writer's
    // biggest buffer; a longer input is refused before it is read.
    const size_t maxPlain = static_cast<size_t>(MaxPlainForContainer(kContainerLimit));
    std::vector<uint8_t> plain;
    FileReadInfo info;
    std::string why;
    if (!ReadWholeFile(in, maxPlain, plain, &why, &info)) {
        // The size limit on plain content means little to the user by itself, so this case adds
        // the container limit it comes from.
        if (info.error == FileReadError::kTooLarge) {
            std::fprintf(stderr,
                         "%s: %s\n%s: a scrambled file must fit the writer's %zu-byte buffer, which holds at most "
                         "%zu plain bytes. Nothing was written.\n",
                         cmd.c_str(), why.c_str(), cmd.c_str(), kContainerLimit, maxPlain);
        } else {
            std::fprintf(stderr, "%s: %s\n", cmd.c_str(), why.c_str());
        }
        return 1;
    }

    std::string keyName;
    // The writer will look the key up under the name of the file it is given, which is OUT, so
    // that name is the default.
    const uint32_t key = ChooseKey(o, FileNamePart(out), keyName);
    // The test of o.key keeps a deliberate --key 0 from being reported as an unknown name.
    if (!o.key && key == 0)
        std::fprintf(stderr,
                     "%s: note: \"%s\" is not in the name table (names are case-sensitive): key 0 is used, "
                     "as the writer will for a file of that name.\n",
                     cmd.c_str(), keyName.c_str());
    // With --name A.BIN and OUT named B.BIN, the container gets A.BIN's key, but the writer would
    // look up B.BIN. This is a note and not an error, since the file can be renamed.
    if (o.name && *o.name != FileNamePart(out))
        std::fprintf(stderr,
                     "%s: note: the writer takes the key from the file's own name: rename %s to %s before use.\n",
                     cmd.c_str(), out.c_str(), o.name->c_str());

    const std::vector<uint8_t> container = ScrambleData(plain, key);
    // An empty result is the failure signal of ScrambleData and is caught before OUT is opened.
    if (container.empty()) {
        std::fprintf(stderr, "%s: internal error: %s. Nothing was written.\n", cmd.c_str(),
                     DescrambleResultText(kDescrambleBadTable).c_str());
        return 1;
    }
    if (!WriteWholeFile(out, container.data(), container.size(), &why)) {
        std::fprintf(stderr, "%s: %s\n", cmd.c_str(), why.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %s (%zu bytes) -> %s (%zu bytes), %s\n", cmd.c_str(), in.c_str(), plain.size(),
                 out.c_str(), container.size(), o.key ? "key given" : ("key of \"" + keyName + "\"").c_str());
    // Just a note, with status 0: a container of 70,000 bytes, for example, is too long as a
    // writing program but fits the larger S-record buffer.
    if (container.size() > kWritingProgramBuffer)
        std::fprintf(stderr,
                     "%s: note: longer than %zu bytes: usable as a scrambled S-record file, too long for a "
                     "scrambled writing program (at most %lld plain bytes).\n",
                     cmd.c_str(), kWritingProgramBuffer, MaxPlainForContainer(kWritingProgramBuffer));
    return 0;
}

// The reverse way: the key comes from IN's name by default, and OUT is written after the content
// has been decoded without an error.
int RunDescrambleCommand(int argc, char** argv) {
    const std::string cmd = argc > 0 && argv[0] ? argv[0] : "descramble";
    Options o;
    if (!ParseOptions(argc, argv, cmd, o)) return Usage(cmd);
    if (o.help) {
        PrintUsage(stdout, cmd);
        return 0;
    }
    const std::string& in = o.files[0];
    const std::string& out = o.files[1];

    std::vector<uint8_t> data;
    FileReadInfo info;
    std::string why;
    if (!ReadWholeFile(in, kContainerLimit, data, &why, &info)) {
        std::fprintf(stderr, "%s: %s\n", cmd.c_str(), why.c_str());
        if (info.error == FileReadError::kTooLarge)
            std::fprintf(stderr, "%s: the writer reads scrambled files of at most %zu bytes.\n", cmd.c_str(),
                         kContainerLimit);
        return 1;
    }

    std::string keyName;
    const uint32_t key = ChooseKey(o, FileNamePart(in), keyName);
    // Decodes in place: afterwards the plain content stands at the start of data. A negative
    // result is an error code; otherwise it is the plain length, so 900 from a 1,000-byte
    // container means the first 900 bytes are written.
    const int result = DescrambleFile(data.data(), data.size(), key);
    if (result < 0) {
        std::fprintf(stderr, "%s: %s: %s (result %d). Nothing was written.\n", cmd.c_str(), in.c_str(),
                     DescrambleResultText(result).c_str(), result);
        // A wrong key shows up as a bad checksum or length, so the hint is tied to those two
        // results; for other errors another key would be misleading advice. An explicit --key 0
        // gets no hint either.
        if (!o.key && key == 0 && (result == kDescrambleBadCrc || result == kDescrambleBadLength))
            std::fprintf(stderr,
                         "%s: \"%s\" is not in the name table (names are case-sensitive), so key 0 was used; "
                         "give --name or --key.\n",
                         cmd.c_str(), keyName.c_str());
        return 1;
    }
    // The cast is sound because negative results have returned above. The bytes of data after
    // result are left out.
    if (!WriteWholeFile(out, data.data(), static_cast<size_t>(result), &why)) {
        std::fprintf(stderr, "%s: %s\n", cmd.c_str(), why.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %s -> %s (%d bytes)\n", cmd.c_str(), in.c_str(), out.c_str(), result);
    // 0 is a valid length and not an error: the empty OUT has been written and the status stays 0.
    if (result == 0)
        std::fprintf(stderr,
                     "%s: note: the plain content is empty; the writer refuses such a file "
                     "(\"File decoding error\").\n",
                     cmd.c_str());
    return 0;
}
