/*
 * Keeps header fields in one flat vector, scanned linearly, so repeated names can coexist.
 */
#include "net/http_headers.hpp"

#include <utility>

#include "base/ascii.hpp"

namespace fennex::net {

void HttpHeaders::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::set(std::string name, std::string value) {
  // Runs before name is moved from; the new field lands at the end, not in the old one's place.
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_,
                [&](const HttpHeaderField& f) { return base::equalsIgnoringCase(f.name, name); });
}

// The result points into the vector, so a later add, set or remove can invalidate it.
const std::string* HttpHeaders::find(std::string_view name) const {
  for (const auto& field : fields_) {
    if (base::equalsIgnoringCase(field.name, name)) return &field.value;
  }
  return nullptr;
}

}  // namespace fennex::net
