#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "shell/webview2/webview2_uuids.hpp"

// WebView2 reports completions and events through small COM callback objects. MinGW has no WRL
// Callback(), so this is ours: one reference-counted object around a std::function. No C++
// exception may cross back into the web view: one thrown by the function is caught here and handed
// to `fault` (or written to standard error), and the web view gets E_UNEXPECTED.
namespace fennex::shell::webview2 {

template <class Interface, class... Args>
class ComHandler final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  using Fault = std::function<void(const std::string&)>;

  // COM objects own themselves through their reference count: the caller gets one reference.
  static Microsoft::WRL::ComPtr<Interface> make(Function function, Fault fault = {}) {
    Microsoft::WRL::ComPtr<Interface> handler;
    handler.Attach(new ComHandler(std::move(function), std::move(fault)));
    return handler;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (id == __uuidof(Interface) || id == __uuidof(IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;  // the last reference ends the object, as COM requires
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_(args...);
    } catch (const std::exception& error) {
      report(error.what());
    } catch (...) {
      report("an unknown exception");
    }
    return E_UNEXPECTED;
  }

 private:
  ComHandler(Function function, Fault fault)
      : function_(std::move(function)), fault_(std::move(fault)) {}
  ~ComHandler() = default;

  void report(const char* what) noexcept {
    try {
      if (fault_) return fault_(what);
    } catch (...) {
    }
    std::fprintf(stderr, "web view: a handler failed: %s\n", what);
  }

  std::atomic<ULONG> references_{1};
  Function function_;
  Fault fault_;
};

}  // namespace fennex::shell::webview2
