// A text as a JSON string: what every JSON that vintrax writes (the records
// of --json, vintrax history --json) writes its texts with.
#pragma once

#include <string>
#include <string_view>

namespace vintrax {

// `text` as a JSON string, quotes included. UTF-8 passes as it is; a byte
// that is not part of valid UTF-8 is taken as the Latin-1 character of its
// value; control characters are escaped.
std::string JsonString(std::string_view text);

}  // namespace vintrax
