#include "platform/linux/secret_service_key.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/detached_thread.hpp"
#include "base/unique_handle.hpp"
#include "platform/linux/glib_handles.hpp"

namespace fennex::platform::secret_service {
namespace {

using CancellablePtr = glib::Object<GCancellable>;
using ErrorPtr = glib::Error;
// Wiped before it is freed.
using SecretPtr = base::UniqueHandle<gchar, secret_password_free>;

const SecretSchema& keySchema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "io.fennex.DataProtection";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return schema;
}
constexpr const char* kPurpose = "user-key";

// Workers abandoned after their time ran out and still blocked. While one is, the Secret Service
// counts as silent at once instead of stacking up more blocked threads.
std::atomic<int> abandonedWorkers{0};

// Runs job on a worker and waits at most `limit` for it. On time-out the job is cancelled and left
// to finish on its own; it owns everything it touches.
template <class Result>
std::optional<Result> runWithTimeLimit(std::function<Result(GCancellable*)> job,
                                       std::chrono::milliseconds limit) {
  if (abandonedWorkers.load() > 0) return std::nullopt;
  struct Shared {
    std::mutex mutex;  // guards result and abandoned
    std::condition_variable done;
    std::optional<Result> result;
    bool abandoned = false;
    CancellablePtr cancellable{g_cancellable_new()};
  };
  auto shared = std::make_shared<Shared>();
  base::startDetachedThread([shared, job = std::move(job)] {
    Result result = job(shared->cancellable.get());
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    if (shared->abandoned) abandonedWorkers.fetch_sub(1);
    shared->done.notify_all();
  });

  std::unique_lock lock(shared->mutex);
  if (shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
    return std::move(shared->result);
  }
  shared->abandoned = true;
  abandonedWorkers.fetch_add(1);
  g_cancellable_cancel(shared->cancellable.get());
  return std::nullopt;
}

}  // namespace

Lookup lookupKey(std::chrono::milliseconds limit) {
  auto answer = runWithTimeLimit<Lookup>(
      [](GCancellable* cancellable) {
        GError* rawError = nullptr;
        SecretPtr secret(secret_password_lookup_sync(&keySchema(), cancellable, &rawError,
                                                     "purpose", kPurpose, nullptr));
        ErrorPtr error(rawError);
        if (error) return Lookup{};
        Lookup found{.answered = true, .secret = std::nullopt};
        if (secret) found.secret = std::string(secret.get());
        return found;
      },
      limit);
  return answer.value_or(Lookup{});
}

bool storeKey(std::string_view secret, std::chrono::milliseconds limit) {
  auto stored = runWithTimeLimit<bool>(
      [text = std::string(secret)](GCancellable* cancellable) {
        GError* rawError = nullptr;
        gboolean ok = secret_password_store_sync(
            &keySchema(), SECRET_COLLECTION_DEFAULT, "Fennex data protection key", text.c_str(),
            cancellable, &rawError, "purpose", kPurpose, nullptr);
        ErrorPtr error(rawError);
        return ok != FALSE && !error;
      },
      limit);
  return stored.value_or(false);
}

}  // namespace fennex::platform::secret_service
