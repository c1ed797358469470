/*
 * Does nothing on Linux: connectStandardError() has an empty body here.
 */
#include "platform/standard_error.hpp"

namespace fennex::platform {

void connectStandardError() {}

}  // namespace fennex::platform
