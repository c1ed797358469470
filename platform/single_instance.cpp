/*
 * Turns MutexError values into std::error_code by pairing the number with a category that supplies
 * its text.
 */
#include "platform/single_instance.hpp"

#include <string>

namespace fennex::platform {
namespace {

class MutexCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "fennex.instance"; }
  std::string message(int value) const override {
    switch (static_cast<MutexError>(value)) {
      case MutexError::alreadyExists:
        return "another process holds the single-instance mutex";
    }
    // Reached by numbers outside the enum, such as 0.
    return "unknown error";
  }
};

}  // namespace

const std::error_category& mutexCategory() noexcept {
  // Error categories compare by address, so codes match only while they share this one object.
  static const MutexCategory category;
  return category;
}

std::error_code make_error_code(MutexError error) noexcept {
  return {static_cast<int>(error), mutexCategory()};
}

}  // namespace fennex::platform
