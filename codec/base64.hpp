#pragma once

#include <string>
#include <string_view>

namespace fennex::codec {

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding and no line breaks. Runs over whole images,
// so it writes straight into a buffer of the final size.
std::string base64Encode(std::string_view bytes);

}  // namespace fennex::codec
