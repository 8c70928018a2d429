#pragma once
// The embedded page: the files the build carries in the executable, served to the web view from the
// page's own scheme with the content security policy as a response header.

#include <span>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace velkaris::shell {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/…"
  std::string_view mime;
  std::span<const unsigned char> bytes;
};

// The files the build embedded (generated at build time).
std::span<const PageFile> page_files();

// The embedded file served at `path` ("/" means "/index.html"), or null.
const PageFile* find_page_file(std::string_view path);

// The document's "Link" header: its style sheet and its script, to be fetched at once.
std::string preload_links();

// The address the window loads.
inline constexpr std::string_view page_address = "velkaris-page://localhost/index.html";

// Whether `uri` is an address of the page's own scheme.
bool is_page_uri(const char* uri);

// Whether `uri` is the page's own document: exactly the address the window loads, whatever fragment
// follows it. Another host, port, path or query of the page's scheme is not.
bool is_page_document(const char* uri);

// Registers the page's scheme on `context`: secure and CORS-enabled (module scripts need both), served
// only from the embedded files, every answer carrying the content security policy.
void serve_page(WebKitWebContext* context);

}  // namespace velkaris::shell
