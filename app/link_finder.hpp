#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fennex {

// The distinct links in a text, in the order they first appear, by the page's own rule
// (frontend/src/find-links.js): a link starts at http:// or https:// (any case) and runs over
// printable ASCII other than " ' < >, so it ends at white space, at Chinese text and full-width
// punctuation, or at a quote or angle bracket. Sentence punctuation (. , ; : ! ?) at its end is
// cut, and so is a closing ) or ] that the link does not open.
std::vector<std::string> findLinks(std::string_view text);

}  // namespace fennex
