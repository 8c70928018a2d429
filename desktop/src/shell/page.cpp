#include "shell/page.hpp"

#include <string>

#include <fmt/format.h>

#include "settings/settings.hpp"

namespace velkaris::shell {


const PageFile* find_page_file(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const PageFile& file : page_files()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

bool is_page_uri(const char* uri) {
  if (uri == nullptr) return false;
  char* scheme = g_uri_parse_scheme(uri);
  bool ours = scheme != nullptr && std::string_view(scheme) == settings::page_scheme;
  g_free(scheme);
  return ours;
}

bool is_page_document(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view address(uri);
  return address.substr(0, address.find('#')) == page_address;
}

std::string preload_links() {
  std::string style, script;
  for (const PageFile& file : page_files()) {
    // As the document asks for them (with "crossorigin"), so that the preloaded answers are the ones used.
    if (file.mime == "text/css") style = fmt::format("<{}>; rel=preload; as=style; crossorigin", file.path);
    if (file.mime == "text/javascript") script = fmt::format("<{}>; rel=modulepreload", file.path);
  }
  return style + ", " + script;
}

namespace {

void answer(WebKitURISchemeRequest* request, gpointer) {
  const PageFile* file = find_page_file(webkit_uri_scheme_request_get_path(request));
  if (file == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live in the executable for the whole process: the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(),
                                                             static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string mime(file->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string policy(settings::content_security_policy);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // With headers of its own the response takes its type from them, not from the content type above.
  soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (file->mime == "text/html") {
    // The document's style sheet and script are asked for as soon as its answer arrives, not once the
    // document has been set up and parsed up to them.
    const std::string links = preload_links();
    soup_message_headers_append(headers, "Link", links.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void serve_page(WebKitWebContext* context) {
  std::string scheme(settings::page_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velkaris::shell
