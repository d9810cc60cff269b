// The tool's own words around its option parser: the help shows each option with the name of
// its value (--out-dir DIR, -j N), without the parser's type hints, and a mistake on the command
// line is said in the tool's voice, never in the parser's.
#pragma once

#include <string>

namespace CLI {
class App;
class Option;
class ParseError;
} // namespace CLI

namespace qvcli {

// Gives the program (and the commands added to it afterwards) the tool's help layout.
void useToolHelp(CLI::App& program);

// The name of an option's value as the help shows it: its type name when the command gave one
// (PATH, DIR, N, ...), else VALUE or N; empty for a flag.
std::string valueName(const CLI::Option& option);

// The parser's error, worded as the tool words its own: "--png-level '12': use a number from 0
// to 9", "no FILE given (...)". command: the command being parsed, or null.
std::string usageErrorText(const CLI::ParseError& error, const CLI::App& program,
                           const CLI::App* command);

} // namespace qvcli
