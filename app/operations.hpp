#pragma once

#include "app/app.hpp"
#include "shell/operations.hpp"

namespace fennex {

// Every operation the page may call, by name. startup is not among them.
shell::OperationTable operationsOf(App& app);

}  // namespace fennex
