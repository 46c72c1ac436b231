#pragma once

// How a log keeps texts from outside (a person's typed server, a coordinator's endpoint) plain
// text: nothing in them can move a terminal's cursor, retitle it, ring it, or make a tool take
// the file for binary.

#include <cstdint>
#include <string>
#include <string_view>

namespace vornik {

// The text on one line of plain text: every carriage return and line feed becomes one blank; every
// other C0 control, DEL and every byte of ill-formed UTF-8 is written as "\xNN" (two lower-case
// hexadecimal digits), every C1 control (U+0080 to U+009F) as "\u00NN". Well-formed text without
// controls comes back unchanged.
std::string plain_text(std::string_view text);

}  // namespace vornik
