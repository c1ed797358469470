#pragma once

#include <atomic>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/shell_context.hpp"

namespace fennex {

// The shell context, which exists only once the start-up hook has run. Services are handed the
// slot when they are built and look into it whenever they emit an event or ask for a dialog.
class ContextSlot {
 public:
  void publish(Context& context) { context_.store(&context); }
  // nullptr before start-up.
  Context* get() const { return context_.load(); }
  // An event raised before start-up has nowhere to go and is dropped.
  void emit(std::string_view event, nlohmann::ordered_json value) const {
    if (Context* context = get()) context->emit(event, std::move(value));
  }

 private:
  std::atomic<Context*> context_{nullptr};  // written once by the start-up hook
};

}  // namespace fennex
