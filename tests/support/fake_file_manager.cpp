/*
 * Plays the desktop's file manager on a D-Bus bus, so that tests can see which folders and items a
 * program asks it to show. A thread of its own connects, claims the FileManager1 name and runs a
 * main loop that answers and records calls. The constructor waits for that thread to report
 * success or failure; the destructor stops the loop and joins it. One mutex guards the state, the
 * stop flag, the loop pointer and the recorded calls, and changed_ wakes those waiting for a new
 * state or call.
 */
#include "support/fake_file_manager.hpp"

#include <memory>
#include <utility>

#include "base/unique_handle.hpp"
#include "platform/linux/glib_handles.hpp"

namespace fennex::test {

namespace {

using namespace std::chrono_literals;

using NodeInfoPtr = base::UniqueHandle<GDBusNodeInfo, g_dbus_node_info_unref>;
using MainContextPtr = base::UniqueHandle<GMainContext, g_main_context_unref>;
using MainLoopPtr = base::UniqueHandle<GMainLoop, g_main_loop_unref>;

// All three methods take the same arguments, which lets onMethodCall unpack each of them with one
// format string.
constexpr const char* kInterfaceXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

}  // namespace

// The thread starts in the initialiser list, so members it uses must be declared before thread_.
// The wait ends on either outcome or after 10 s; serving() tells whether the start succeeded.
FakeFileManager::FakeFileManager(std::string busAddress,
                                 std::function<void(const FileManagerCall&)> onCall)
    : onCall_(std::move(onCall)), thread_([this, busAddress] { serve(busAddress); }) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, 10s, [this] { return state_ != State::starting; });
}

FakeFileManager::~FakeFileManager() {
  {
    std::lock_guard lock(mutex_);
    // serve reads this under the same mutex after publishing loop_. If loop_ is still null here,
    // serve will see the flag and never run the loop; otherwise the quit below reaches it.
    stopping_ = true;
    // Through the loop's own context: a quit called before the loop has begun to run is lost.
    if (loop_) {
      // Attaching takes a reference of its own, so the handle may drop this one at the end of the
      // block.
      const base::UniqueHandle<GSource, g_source_unref> quit(g_idle_source_new());
      g_source_set_callback(
          quit.get(),
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(quit.get(), g_main_loop_get_context(loop_));
    }
  }
  thread_.join();
}

bool FakeFileManager::serving() {
  std::lock_guard lock(mutex_);
  return state_ == State::serving;
}

// Counts all calls since the start, not since the last wait. Returns false if fewer than count
// have arrived when the limit runs out.
bool FakeFileManager::waitForCalls(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
}

std::vector<FileManagerCall> FakeFileManager::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Runs on the serving thread. The reply goes out before the call is recorded, so a client whose
// call has returned may still find calls() without it; waitForCalls closes that gap.
void FakeFileManager::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation, gpointer self) {
  FileManagerCall call{.method = method, .uris = {}, .startupId = {}};
  GVariantIter* rawUris = nullptr;
  const gchar* startupId = nullptr;
  // The iterator is newly allocated and must be freed, while the & strings are borrowed from
  // parameters.
  g_variant_get(parameters, "(as&s)", &rawUris, &startupId);
  const base::UniqueHandle<GVariantIter, g_variant_iter_free> uris(rawUris);
  call.startupId = startupId;
  for (const gchar* uri = nullptr; g_variant_iter_next(uris.get(), "&s", &uri);)
    call.uris.emplace_back(uri);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  auto& manager = *static_cast<FakeFileManager*>(self);
  // Called without the mutex, so the callback may itself use calls(). It has finished by the time
  // waitForCalls counts this call.
  if (manager.onCall_) manager.onCall_(call);
  {
    std::lock_guard lock(manager.mutex_);
    manager.calls_.push_back(std::move(call));
  }
  manager.changed_.notify_all();
}

void FakeFileManager::finishStarting(State state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  changed_.notify_all();
}

void FakeFileManager::serve(const std::string& busAddress) {
  MainContextPtr context(g_main_context_new());
  // GDBus delivers calls to the context that is the thread's default at registration, so this must
  // come before the object is registered.
  g_main_context_push_thread_default(context.get());
  GError* rawError = nullptr;
  platform::glib::Object<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &rawError));
  platform::glib::Error connectError(rawError);
  NodeInfoPtr node(g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr));
  const GDBusInterfaceVTable vtable{
      .method_call = onMethodCall, .get_property = nullptr, .set_property = nullptr, .padding = {}};
  guint registration = 0;
  if (connection && node) {
    // Registered before the name is requested, so the object is in place once clients can find it
    // by name.
    registration =
        g_dbus_connection_register_object(connection.get(), "/org/freedesktop/FileManager1",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
  }
  platform::glib::Variant owned;
  if (registration != 0) {
    owned.reset(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  }
  guint reply = 0;
  if (owned) g_variant_get(owned.get(), "(u)", &reply);
  // Any other reply, such as being queued behind an existing owner, counts as failure, and so does
  // the 0 left by a failed connection, registration or request.
  if (reply == 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    MainLoopPtr loop(g_main_loop_new(context.get(), FALSE));
    {
      std::lock_guard lock(mutex_);
      loop_ = loop.get();
    }
    finishStarting(State::serving);
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      stop = stopping_;
    }
    if (!stop) g_main_loop_run(loop.get());
    // Cleared under the mutex before the loop is released, so the destructor cannot post a quit to
    // a freed loop.
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
  } else {
    finishStarting(State::failed);
  }
  // Reached after success and failure alike, hence the checks for what was actually set up.
  if (registration != 0) g_dbus_connection_unregister_object(connection.get(), registration);
  if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  g_main_context_pop_thread_default(context.get());
}

}  // namespace fennex::test
