#include "app/operations.hpp"

namespace fennex {

shell::OperationTable operationsOf(App& app) {
  using shell::bind;
  return {
      bind("GetAvailablePort", app, &App::GetAvailablePort),
  };
}

}  // namespace fennex
