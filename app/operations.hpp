#pragma once

#include "app/app.hpp"
#include "base/operation_table.hpp"

namespace fennex {

// Every operation the page may call, by name. startup is not among them.
OperationTable operationsOf(App& app);

}  // namespace fennex
