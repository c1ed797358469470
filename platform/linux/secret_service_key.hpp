#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The data-protection key's entry in the desktop's Secret Service (libsecret), every call bounded
// by a time limit because a session bus that never answers makes libsecret wait for ever.
namespace fennex::platform::secret_service {

struct Lookup {
  bool answered = false;              // false: no Secret Service, an error, or out of time
  std::optional<std::string> secret;  // the stored text, when there is one
};

Lookup lookupKey(std::chrono::milliseconds limit);

// True when the Secret Service has stored the text in its default collection.
bool storeKey(std::string_view secret, std::chrono::milliseconds limit);

}  // namespace fennex::platform::secret_service
