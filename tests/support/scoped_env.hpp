#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <filesystem>
#endif

namespace fennex::test {

// Sets an environment variable (or unsets it, for a null value) for one scope; the earlier value,
// or its absence, comes back when the scope ends. Values are UTF-8.
class ScopedEnv {
#ifdef _WIN32
  // Through the wide environment: the narrow one is in the ANSI code page and garbles Chinese
  // folder names. An empty value removes a variable on Windows, as unsetenv does.
 public:
  ScopedEnv(const char* name, const char* value) : name_(wide(name)) {
    if (const wchar_t* old = ::_wgetenv(name_.c_str())) old_ = old;
    ::_wputenv_s(name_.c_str(), value != nullptr ? wide(value).c_str() : L"");
  }
  ~ScopedEnv() {
    ::_wputenv_s(name_.c_str(), old_ ? old_->c_str() : L"");
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static std::wstring wide(const char* utf8) {
    const std::string text(utf8);
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
  }
  std::wstring name_;
  std::optional<std::wstring> old_;
#else
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
#endif
};

}  // namespace fennex::test
