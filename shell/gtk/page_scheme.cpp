#include "shell/gtk/page_scheme.hpp"

#include <string>
#include <string_view>

#include "shell/desktop_shell.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/page_serving.hpp"

namespace fennex::shell::gtk {

namespace {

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
  const PageAnswer answer =
      answerPageRequest(state->files, webkit_uri_scheme_request_get_uri(request));
  respond(request, answer.status, answer.mimeType, answer.bytes.data(), answer.bytes.size());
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
