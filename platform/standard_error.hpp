#pragma once

namespace fennex::platform {

// Makes the process's diagnostic lines reachable. A Windows window program has no console of its
// own: when standard error was not handed over (redirected), it writes to the console of the
// program that started it, if there is one. Elsewhere standard error is always there.
void connectStandardError();

}  // namespace fennex::platform
