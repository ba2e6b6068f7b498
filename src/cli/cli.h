// kestro2-cli subcommands.
#pragma once

#include <string>

namespace k2cli {

int RunWrite(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunPorts(int argc, char** argv);

// The application directory: --app-dir, else $KESTRO2_HOME, else the
// executable's directory; with its final separator.
std::string AppDirectoryFrom(const std::string& option);

// A text as a JSON string literal, quotes included (control characters escaped).
std::string JsonString(const std::string& text);

}  // namespace k2cli
