// kestro2-cli subcommands.
#pragma once

#include <string>

namespace k2cli {

int RunWrite(int argc, char** argv);
// kestro2-cli station: write --watch.
int RunStationCommand(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunPorts(int argc, char** argv);

// A text as a JSON string literal, quotes included (control characters escaped).
std::string JsonString(const std::string& text);

}  // namespace k2cli
