#include "shell/desktop_shell.hpp"

namespace fennex::shell {

// The class the main window is registered under.
const char* windowClassName() {
  return "FennexWindow";
}

}  // namespace fennex::shell
