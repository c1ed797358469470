#include "shell/gtk/page_scheme.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "shell/desktop_shell.hpp"
#include "shell/gtk/main_thread.hpp"

namespace fennex::shell::gtk {

namespace {

// What the page needs and nothing else: its own files, inline images, video from the loopback
// proxy.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; media-src http://localhost:* http://127.0.0.1:*; connect-src 'self'; "
    "font-src 'self' data:; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action "
    "'none'";

struct SchemeState {
  std::span<const PageFile> files;
};

// The bytes are static (compiled in), so the stream borrows them.
void respond(WebKitURISchemeRequest* request, int status, std::string_view mime, const void* data,
             gsize size) {
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces what set_content_type recorded, so the type goes in it too: a style
  // sheet without one is dropped under nosniff.
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void handle(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const SchemeState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (!isPageOrigin(uri)) path.clear();
  if (path == "/") path = "/index.html";
  for (const PageFile& file : state->files) {
    if (file.path == path) {
      respond(request, 200, file.mimeType, file.bytes.data(), file.bytes.size());
      return;
    }
  }
  static constexpr char kNotFound[] = "404 page not found\n";
  respond(request, 404, "text/plain; charset=utf-8", kNotFound, std::strlen(kNotFound));
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, std::span<const PageFile> files) {
  // Lives as long as the process: WebKit may call the handler until the context is gone.
  static SchemeState state;
  state.files = files;
  webkit_web_context_register_uri_scheme(context, "app", handle, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace fennex::shell::gtk
