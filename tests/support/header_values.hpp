#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"
#include "net/http_headers.hpp"

namespace fennex::test {

// Every value of a header field, in order; names compared without regard to ASCII case.
inline std::vector<std::string> headerValues(const net::HttpHeaders& headers,
                                             std::string_view name) {
  std::vector<std::string> found;
  for (const auto& field : headers) {
    if (base::equalsIgnoringCase(field.name, name)) found.push_back(field.value);
  }
  return found;
}

}  // namespace fennex::test
