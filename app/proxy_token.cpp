#include "app/proxy_token.hpp"

#include <random>

namespace fennex {

std::string newProxyToken() {
  static constexpr char kDigits[] = "0123456789abcdef";
  // libstdc++ reads the system's cryptographic source here (getrandom, or rand_s on Windows).
  std::random_device source;
  std::string token;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = source();
    for (int digit = 0; digit < 8; ++digit, bits >>= 4) token += kDigits[bits & 0xF];
  }
  return token;
}

}  // namespace fennex
