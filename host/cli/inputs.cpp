/*
 * Turns a command's file arguments into a flat list of InputFile entries. expandInputs sends each
 * argument, after wildcard expansion, down one branch: a frame pattern, counted out over the
 * --frames range or matched against the names in its folder; a folder walked recursively; or a
 * plain name passed on without a look at the disk. findFramePattern splits a name into head, width
 * and tail, and frameName joins such a split around a number. A mistake returns false with a
 * message in error, and files may by then hold entries from earlier arguments.
 */
#include "inputs.h"

#include "terminal_text.h"
#include "tool_path.h"

#include <algorithm>
#include <cctype>

namespace qvcli {

namespace {

// Bounds the entries one pattern adds, since expandInputs builds an InputFile for each frame in
// the range. The limit itself is allowed: 1-10000000 passes, 0-10000000 does not.
constexpr long long maxFrames = 10'000'000;

std::string lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, and bytes of a non-ASCII name
    // can be negative as plain char, hence the cast.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension comes with its dot, so Shot.TIF gives ".tif" and "tif" is looked up; the list must
// already be lower case. The empty test comes first because substr(1) throws on an empty string.
bool wanted(const fs::path& path, const std::vector<std::string>& extensions) {
    const std::string ext = lower(fromPath(path.extension()));
    return !ext.empty() &&
           std::find(extensions.begin(), extensions.end(), ext.substr(1)) != extensions.end();
}

// "frame 3 is missing", "frames 3, 7-9 are missing": the numbers a sorted sequence skips (the
// first few runs of them). Empty when none.
std::string missingFrames(const std::vector<std::pair<long long, std::string>>& found) {
    constexpr int shownRuns = 5;
    std::string list;
    long long count = 0;
    int runs = 0;
    // Compares neighbours, so found must be sorted by frame. Frames 1, 2, 4, 8 leave the runs 3
    // and 5-7, a count of 4, and the text "frames 3, 5-7 are missing".
    for (std::size_t i = 1; i < found.size(); ++i) {
        const long long first = found[i - 1].first + 1, last = found[i].first - 1;
        if (last < first)
            continue; // the same frame twice (shot_7 and shot_0007 under %d)
        count += last - first + 1;
        // The sixth run adds the dots once; later runs only raise count, which settles the
        // singular or plural wording.
        if (++runs > shownRuns) {
            if (runs == shownRuns + 1)
                list += ", ...";
            continue;
        }
        list += (list.empty() ? "" : ", ") + std::to_string(first) +
                (last > first ? "-" + std::to_string(last) : std::string());
    }
    if (count == 0)
        return std::string();
    return (count == 1 ? "frame " : "frames ") + list + (count == 1 ? " is" : " are") + " missing";
}

// The files of a sequence on disk: names in the pattern's folder that it matches, by frame.
bool framesOnDisk(const std::string& argument, const FramePattern& p, std::vector<InputFile>& files,
                  std::string& error, std::vector<std::string>* notes) {
    const std::size_t slash = p.head.find_last_of("/\\");
    // Only one folder is listed, so the number has to be in the last part of the path. For
    // shot_%d/a.tif the tail is "/a.tif", which is refused here.
    if (p.tail.find_first_of("/\\") != std::string::npos) {
        error = "the frame number of '" + argument + "' is in a folder name: give --frames A-B";
        return false;
    }
    // Keeps the separator, so dir + name spells the path as the user did. With no folder given,
    // "." is searched but the names get no "./" in front.
    const std::string dir = slash == std::string::npos ? "" : p.head.substr(0, slash + 1);
    const std::string head = p.head.substr(dir.size());
    std::vector<std::pair<long long, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(toPath(dir.empty() ? "." : dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = fromPath(it->path().filename());
        // The length test leaves at least one character for the number and keeps head and tail
        // from overlapping; it also stops the subtraction in the last comparison from wrapping
        // below zero.
        if (name.size() <= head.size() + p.tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - p.tail.size(), p.tail.size(), p.tail) != 0)
            continue;
        const std::string number =
            name.substr(head.size(), name.size() - head.size() - p.tail.size());
        // Twelve digits always fit std::stoll. Under %04d, 0012 and 10000 are taken, while 12 is
        // too short and 00100 is dropped by the next test.
        if (number.size() < std::size_t(std::max(p.digits, 1)) || number.size() > 12 ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // A padded pattern takes only its width, or wider numbers without leading zeros.
        if (p.digits > 0 && number.size() > std::size_t(p.digits) && number[0] == '0')
            continue;
        found.emplace_back(std::stoll(number), dir + name);
    }
    if (found.empty()) {
        error = "no file matches '" + argument + "'" + (ec ? " (" + ec.message() + ")" : "") +
                "; --frames A-B names the frames";
        return false;
    }
    // Orders by number, then by name, so 9 comes before 10 under %d; missingFrames relies on this
    // order.
    std::sort(found.begin(), found.end());
    for (const auto& [frame, name] : found)
        files.push_back({name, toPath(name), toPath(name).stem(), frame});
    if (notes)
        if (std::string gaps = missingFrames(found); !gaps.empty())
            notes->push_back(shownName(argument) + ": " + gaps + " between " +
                             std::to_string(found.front().first) + " and " +
                             std::to_string(found.back().first) +
                             "; --frames FIRST-LAST names each missing frame");
    return true;
}

} // namespace

// The leftmost pattern wins and whatever follows stays in the tail. Both shot_####.tif and
// shot_%04d.tif give "shot_", ".tif" and 4. When none is found, pattern is left untouched.
bool findFramePattern(const std::string& name, FramePattern& pattern) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '#') {
            std::size_t end = i;
            while (end < name.size() && name[end] == '#')
                ++end;
            pattern = {name.substr(0, i), name.substr(end), int(end - i)};
            return true;
        }
        if (name[i] != '%')
            continue;
        std::size_t j = i + 1;
        if (j < name.size() && name[j] == '%') { // "%%" is a literal percent sign
            i = j;
            continue;
        }
        int digits = 0;
        if (j < name.size() && name[j] == '0')
            ++j;
        // A width of more than 9 digits is no pattern (and would not fit an int).
        std::size_t widthDigits = 0;
        // A tenth digit ends the loop with widthDigits at 10, which the next test refuses, so
        // digits cannot overflow.
        while (j < name.size() && name[j] >= '0' && name[j] <= '9' && ++widthDigits <= 9)
            digits = digits * 10 + (name[j++] - '0');
        if (widthDigits <= 9 && j < name.size() && name[j] == 'd' && digits <= 12) {
            // As printf writes it: "%%" is one percent sign.
            auto literal = [](std::string text) {
                // Stepping past the kept sign stops it from pairing with the next one: "%%%%"
                // becomes "%%", not "%".
                for (std::size_t at = 0; (at = text.find("%%", at)) != std::string::npos; ++at)
                    text.erase(at, 1);
                return text;
            };
            pattern = {literal(name.substr(0, i)), literal(name.substr(j + 1)), digits};
            return true;
        }
    }
    return false;
}

// The width is a minimum: with digits 4, 42 becomes 0042 and 12345 stays whole. Zeros go before
// the whole text, so frame is expected not to be negative.
std::string frameName(const FramePattern& pattern, long long frame) {
    std::string number = std::to_string(frame);
    if (number.size() < std::size_t(pattern.digits))
        number.insert(0, std::size_t(pattern.digits) - number.size(), '0');
    return pattern.head + number + pattern.tail;
}

long long trailingFrameNumber(const fs::path& path) {
    const std::string stem = fromPath(path.stem());
    std::size_t start = stem.size();
    // Stops after 12 digits so that std::stoll cannot overflow; a longer run gives the value of
    // its last 12.
    while (start > 0 && stem.size() - start < 12 && stem[start - 1] >= '0' &&
           stem[start - 1] <= '9')
        --start;
    return start == stem.size() ? 1 : std::stoll(stem.substr(start));
}

bool parseFrameRange(const std::string& text, long long& first, long long& last,
                     std::string& error) {
    // The search starts at the second character, so a leading dash stays in the first number and
    // fails the digit test: "-5" is refused, while "5" means 5 to 5.
    const std::size_t dash = text.find('-', 1);
    const std::string a = text.substr(0, dash);
    const std::string b = dash == std::string::npos ? a : text.substr(dash + 1);
    auto number = [](const std::string& s, long long& v) {
        if (s.empty() || s.size() > 12 ||
            !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        v = std::stoll(s);
        return true;
    };
    if (!number(a, first) || !number(b, last) || last < first) {
        error = "--frames '" + text +
                "' is not a range: write FIRST-LAST (e.g. 1-240) or one "
                "frame number";
        return false;
    }
    if (last - first >= maxFrames) {
        error = "--frames '" + text + "' names more than " + std::to_string(maxFrames) + " frames";
        return false;
    }
    return true;
}

bool expandInputs(const std::vector<std::string>& arguments, const InputOptions& options,
                  std::vector<InputFile>& files, std::string& error,
                  std::vector<std::string>* notes) {
    long long first = 0, last = -1;
    if (!options.frames.empty() && !parseFrameRange(options.frames, first, last, error))
        return false;
    for (const std::string& argument : expandWildcards(arguments)) {
        const fs::path path = toPath(argument);
        FramePattern pattern;
        std::error_code ec;
        if (findFramePattern(argument, pattern)) {
            // With a range the disk is not consulted: a frame that is absent still becomes an
            // entry, so the command meets it by name.
            if (!options.frames.empty()) {
                for (long long frame = first; frame <= last; ++frame) {
                    const std::string name = frameName(pattern, frame);
                    files.push_back({name, toPath(name), toPath(name).stem(), frame});
                }
                continue;
            }
            // A name that exists is taken as it is, '#' or '%' and all.
            if (fs::exists(path, ec))
                files.push_back({argument, path, path.stem()});
            else if (!framesOnDisk(argument, pattern, files, error, notes))
                return false;
            continue;
        }
        if (!options.frames.empty()) {
            error = "--frames goes with a sequence pattern such as shot_%04d.tif or "
                    "shot_####.tif; '" +
                    argument + "' has none";
            return false;
        }
        if (options.recursive && fs::is_directory(path, ec)) {
            std::vector<fs::path> found;
            const auto opts = fs::directory_options::skip_permission_denied;
            for (fs::recursive_directory_iterator it(path, opts, ec), end; !ec && it != end;
                 it.increment(ec))
                if (it->is_regular_file(ec) && wanted(it->path(), options.extensions))
                    found.push_back(it->path());
            if (ec) {
                error = "cannot read the folder '" + argument + "': " + ec.message();
                return false;
            }
            // Directory iteration has no specified order; sorting makes the output order
            // repeatable.
            std::sort(found.begin(), found.end());
            for (const fs::path& f : found) {
                // Keeps the subfolder in the output stem: under DIR, a/x.tif gives a/x, so it
                // stays apart from b/x.tif.
                const fs::path relative = f.lexically_relative(path);
                files.push_back({fromPath(f), f, relative.parent_path() / relative.stem()});
            }
            continue;
        }
        // A folder given without --recursive also ends here, as an ordinary name.
        files.push_back({argument, path, path.stem()});
    }
    return true;
}

} // namespace qvcli
