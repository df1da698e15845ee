#pragma once

#include <string>

// The compact JSON text of a round's engineering values, written straight from
// the record image: byte for byte the text that Json::FastWriter gives for
// the snapshot object a rebuild from the same image builds, without building
// the object. The key texts are JsonCpp's own, prepared once per process.
namespace mirnak {

// Replaces `out` with the text of `image` (a whole record). Once `out` has
// held one text, the next ones fit without allocating.
void write_values_text(const unsigned char* image, std::string& out);

} // namespace mirnak
