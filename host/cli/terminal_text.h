// Names as the tool prints them. A file name may hold any byte but '/' and NUL: printed raw,
// an ESC sequence retitles or recolours the terminal and a newline splits the one-file-a-line
// listing. So a name holding a control character is printed quoted, with C-style escapes.
#pragma once

#include <string>

namespace qvcli {

// True when the name holds a control character: C0 (below 0x20), DEL, or C1 (U+0080 to
// U+009F in UTF-8).
bool holdsControlCharacters(const std::string& name);

// The name as it is when it holds no control character; otherwise in double quotes, with
// \e, \n, \t, \r, \a, \b, \f, \v, \xHH for the other control bytes, and \" and \\ for the
// quote and the backslash. Every other byte, valid UTF-8 or not, stays as it is.
std::string shownName(const std::string& name);

} // namespace qvcli
