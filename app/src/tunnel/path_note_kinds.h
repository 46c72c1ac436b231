#pragma once

// The kinds of the direct paths' notes, by which a coordinator's notes are counted in runs
// (line_runs.h): a coordinator picks the keys, endpoints and networks it advises, so its notes are
// counted per kind of note, never per text.

#include <string>
#include <string_view>

namespace vornik {

// The note's kind: its form with the peer and the advised texts left out, for instance
// "refused {} - {} is not one of the tunnel's networks". What the note says of the tunnel's own (the
// server's or this PC's key an advice named, the PC's network an advised one overlaps) stays in:
// those are few and the service's own. A note of no known form is of the kind "other note".
std::string path_note_kind(std::string_view note);

}  // namespace vornik
