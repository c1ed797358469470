#pragma once

#include <span>

namespace fennex::resources {

// The application icon: a 256 x 256 PNG compiled into the executable from resources/fennex.png,
// so the window shows it whether or not an icon theme is installed.
std::span<const unsigned char> appIconPng();

}  // namespace fennex::resources
