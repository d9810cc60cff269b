/*
 * Finds the control characters in a name and, when there is one, rebuilds the whole name as a
 * quoted string with C-style escapes. controlLength decides both whether a name is quoted and
 * which bytes are escaped, so the two answers cannot disagree.
 */
#include "terminal_text.h"

namespace qvcli {

namespace {

// 1 for a C0 byte or DEL, 2 for a C1 character in UTF-8 (0xC2 0x80-0x9F), else 0.
std::size_t controlLength(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F)
        return 1;
    // The bound check keeps a 0xC2 at the very end from being paired. Only a following 0x80 to
    // 0x9F makes a control: C2 85 counts as 2, C2 A9 as 0.
    if (c == 0xC2 && i + 1 < s.size()) {
        const auto next = static_cast<unsigned char>(s[i + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

void appendHex(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

} // namespace

bool holdsControlCharacters(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i)
        if (controlLength(name, i) != 0)
            return true;
    return false;
}

std::string shownName(const std::string& name) {
    if (!holdsControlCharacters(name))
        return name;
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const std::size_t control = controlLength(name, i);
        if (control == 2) { // a C1 character: both of its bytes
            appendHex(out, static_cast<unsigned char>(name[i]));
            // The increment steps over the second byte, so the loop goes on after the pair: U+0085
            // becomes \xc2\x85.
            appendHex(out, static_cast<unsigned char>(name[++i]));
            continue;
        }
        switch (c) {
        case '\x1b':
            out += "\\e";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
            out += "\\\"";
            break;
        // Backslashes are doubled only inside quotes; a name without controls has already been
        // returned unchanged.
        case '\\':
            out += "\\\\";
            break;
        default:
            if (control)
                appendHex(out, static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

} // namespace qvcli
