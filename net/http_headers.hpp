#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fennex::net {

struct HttpHeaderField {
  std::string name{};
  std::string value{};
};

// Header fields in the order they were added. Names are compared without regard to ASCII case.
class HttpHeaders {
 public:
  // Appends a field, keeping any earlier field of that name (answers with repeated headers).
  void add(std::string name, std::string value);
  // Replaces every field of that name with one (requests, where each header is set once).
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first value of a field, or nullptr.
  const std::string* find(std::string_view name) const;

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<HttpHeaderField> fields_;
};

}  // namespace fennex::net
