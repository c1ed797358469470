#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/webview2/webview2_uuids.hpp"

// WebView2 reports completions and events through small COM callback objects. MinGW has no WRL
// Callback(), so this is ours: one reference-counted object around a std::function.
namespace fennex::shell::webview2 {

template <class Interface, class... Args>
class ComHandler final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // COM objects own themselves through their reference count: the caller gets one reference.
  static Microsoft::WRL::ComPtr<Interface> make(Function function) {
    Microsoft::WRL::ComPtr<Interface> handler;
    handler.Attach(new ComHandler(std::move(function)));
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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  explicit ComHandler(Function function) : function_(std::move(function)) {}
  ~ComHandler() = default;

  std::atomic<ULONG> references_{1};
  Function function_;
};

}  // namespace fennex::shell::webview2
