// kestro2-cli scramble / descramble: make and unpack scrambled containers.
#pragma once

// Declared at global scope, as main dispatches to them.

// kestro2-cli scramble [--name NAME | --key HEX] IN OUT
// argv[0] is the subcommand's name. Exit status 0 done, 1 failed, 2 usage.
int RunScrambleCommand(int argc, char** argv);

// kestro2-cli descramble [--name NAME | --key HEX] IN OUT
int RunDescrambleCommand(int argc, char** argv);
