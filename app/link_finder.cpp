#include "app/link_finder.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace fennex {
namespace {

// The characters a link runs over: printable ASCII but the space, " ' < and >.
bool inLink(char c) {
  return c > ' ' && c <= '~' && c != '"' && c != '\'' && c != '<' && c != '>';
}

bool isTrailingPunctuation(char c) {
  return std::string_view(".,;:!?").find(c) != std::string_view::npos;
}

// The length of the scheme and "://" that start a link at `text`, or 0.
std::size_t schemeLength(std::string_view text) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (base::startsWithIgnoringCase(text, scheme)) return scheme.size();
  }
  return 0;
}

// Cuts what the sentence around a link added to its end: punctuation, and a closing bracket that
// opens nowhere inside the link ("(see https://b23.tv/x)").
std::string_view trimEnd(std::string_view link) {
  while (!link.empty()) {
    const char last = link.back();
    const char opener = last == ')' ? '(' : last == ']' ? '[' : '\0';
    if (isTrailingPunctuation(last) ||
        (opener != '\0' && std::ranges::count(link, last) > std::ranges::count(link, opener))) {
      link.remove_suffix(1);
    } else {
      break;
    }
  }
  return link;
}

}  // namespace

std::vector<std::string> findLinks(std::string_view text) {
  std::vector<std::string> links;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t scheme = schemeLength(text.substr(at));
    // A scheme followed by nothing the link runs over starts no link.
    if (scheme == 0 || at + scheme >= text.size() || !inLink(text[at + scheme])) {
      ++at;
      continue;
    }
    std::size_t end = at + scheme;
    while (end < text.size() && inLink(text[end])) ++end;
    const std::string_view link = trimEnd(text.substr(at, end - at));
    at = end;
    // Only a scheme, or a scheme and punctuation, is no link.
    if (link.size() <= scheme) continue;
    if (std::ranges::find(links, link) == links.end()) links.emplace_back(link);
  }
  return links;
}

}  // namespace fennex
