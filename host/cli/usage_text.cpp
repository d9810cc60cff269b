/*
 * Puts the tool's wording over CLI11's help and errors. useToolHelp installs a formatter that
 * decides what follows an option's name, and usageErrorText takes a parse error apart by its class
 * and its message. Both get the value's name from valueName, so the help and the errors call it
 * the same. A message that no branch recognises falls through to the end and keeps its words,
 * apart from the case of its first letter.
 */
#include "usage_text.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qvcli {

namespace {

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size is compared first, since the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A word that starts with two capitals is taken for an abbreviation and kept: "Value" becomes
// "value", "TIFF" stays.
std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

// The parser's errors are told apart by their class and the form of their message (CLI11 2.1,
// which both builds use); the usage tests hold every rewording, and what is not recognised is
// passed on as it is. The messages start with the option's name ("--jobs: ..."), positionals'
// too.
bool splitNamed(const std::string& text, std::string& name, std::string& rest) {
    const std::size_t colon = text.find(": ");
    // A space before the colon means a sentence, not an option's name: "--jobs: bad" is split,
    // "Could not convert: x" is not.
    if (colon == std::string::npos || colon == 0 || text.find(' ') < colon)
        return false;
    name = text.substr(0, colon);
    rest = text.substr(colon + 2);
    return true;
}

// The command's own options come first, so they win over the program's options of the same name.
// Null when neither has it.
const CLI::Option* findOption(const CLI::App& program, const CLI::App* command,
                              const std::string& name) {
    if (command)
        if (const CLI::Option* option = command->get_option_no_throw(name))
            return option;
    return program.get_option_no_throw(name);
}

// The help of every command: "--out-dir DIR", "-j,--jobs N", "FILE...", no type hint, no
// REQUIRED, and the commands as commands.
class ToolFormatter : public CLI::Formatter {
  public:
    ToolFormatter() {
        label("SUBCOMMAND", "COMMAND");
        label("Positionals", "Arguments");
    }

    std::string make_option_opts(const CLI::Option* option) const override {
        // A text set on the option itself replaces everything worked out below.
        if (!option->get_option_text().empty())
            return " " + option->get_option_text();
        const bool many = option->get_expected_max() == CLI::detail::expected_max_vector_size;
        // A positional is already shown by its name, so only the dots are added, without a space:
        // FILE...
        if (option->get_positional())
            return many ? "..." : "";
        const std::string value = valueName(*option);
        return value.empty() ? "" : " " + value + (many ? "..." : "");
    }
};

} // namespace

void useToolHelp(CLI::App& program) { program.formatter(std::make_shared<ToolFormatter>()); }

std::string valueName(const CLI::Option& option) {
    if (option.get_expected_max() == 0) // a flag
        return std::string();
    std::string name = option.get_type_name();
    // A type name without a colon stays whole, since npos as a length takes everything.
    name = name.substr(0, name.find(':')); // what follows is the checks' own description
    if (name == "INT" || name == "UINT" || name == "FLOAT" || name == "NUMBER")
        return "N";
    if (name.empty() || name == "TEXT")
        return "VALUE";
    return name;
}

std::string usageErrorText(const CLI::ParseError& error, const CLI::App& program,
                           const CLI::App* command) {
    const std::string what = error.what();
    std::string name, rest;
    const bool named = splitNamed(what, name, rest);
    const CLI::Option* option = named ? findOption(program, command, name) : nullptr;

    if (dynamic_cast<const CLI::RequiredError*>(&error) && endsWith(what, " is required")) {
        // 12 is the length of " is required". "FILE is required" becomes "no FILE given", followed
        // by the option's description when it has one.
        const std::string missing = what.substr(0, what.size() - 12);
        const CLI::Option* needed = findOption(program, command, missing);
        return "no " + missing + " given" +
               (needed && !needed->get_description().empty() ? ": " + needed->get_description()
                                                             : std::string());
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        if (named && endsWith(rest, " missing")) { // "1 required TEXT missing"
            const std::string value = option ? valueName(*option) : std::string();
            return name + " needs a value" + (value.empty() ? "" : " (" + value + ")");
        }
        if (named && startsWith(rest, "At Most ")) // one option given more than once
            return name + " is given more than once; give it once";
        // The option's name is the first word of this message, which has no colon for splitNamed
        // to find.
        if (endsWith(what, " was given a disallowed flag override"))
            return what.substr(0, what.find(' ')) + " takes no value";
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) && named) {
        // A range check: "Value X not in range A to B".
        const std::size_t range = rest.find(" not in range ");
        const std::size_t to = rest.rfind(" to ");
        // For "Value 12 not in range 0 to 9", range is 8 and to is 23: the value is cut from 6,
        // the lower bound from 8 + 14 = 22 and the upper from 23 + 4 = 27.
        if (startsWith(rest, "Value ") && range != std::string::npos && to > range)
            return name + " '" + rest.substr(6, range - 6) + "': use a number from " +
                   rest.substr(range + 14, to - range - 14) + " to " + rest.substr(to + 4);
        return name + ": " + lowerFirst(rest);
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error)) {
        const std::string head = "Could not convert: ";
        const std::size_t equals = what.find(" = ");
        if (startsWith(what, head) && equals != std::string::npos) {
            const std::string optionName = what.substr(head.size(), equals - head.size());
            const std::string value = what.substr(equals + 3);
            const CLI::Option* given = findOption(program, command, optionName);
            // "Could not convert: --quiet = 5" gives "--quiet takes no value ('5' given)" if
            // --quiet is a flag; an option that takes values has the value itself refused.
            if (given && given->get_expected_max() == 0) // a flag
                return optionName + " takes no value ('" + value + "' given)";
            return optionName + " '" + value + "': not a value it takes";
        }
        if (named && (rest == "too many inputs for a flag" || startsWith(rest, "Should be true")))
            return name + " takes no value";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        // Cut at the first colon and space, so an argument that holds the same pair is still
        // quoted whole.
        const std::size_t colon = what.find(": ");
        if (colon != std::string::npos)
            return "unexpected argument '" + what.substr(colon + 2) + "'";
    }
    return lowerFirst(what);
}

} // namespace qvcli
