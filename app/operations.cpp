#include "app/operations.hpp"

namespace fennex {

shell::OperationTable operationsOf(App& app) {
  using shell::operation;
  return {
      operation("GetAvailablePort", app, &App::GetAvailablePort),
  };
}

}  // namespace fennex
