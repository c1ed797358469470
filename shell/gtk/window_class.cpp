#include "shell/desktop_shell.hpp"

namespace fennex::shell {

// WM_CLASS's class; resources/linux/fennex.desktop names it as StartupWMClass.
const char* windowClassName() {
  return "Fennex";
}

}  // namespace fennex::shell
