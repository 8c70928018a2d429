// toml-decode: reads TOML on standard input. Valid input prints its data as tagged JSON (or, with
// --roundtrip, the unchanged document rendered back) and exits 0; invalid input prints the reason
// on standard error and exits 1.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "toml/document.hpp"
#include "toml/json.hpp"

int main(int argc, char** argv) {
  bool roundtrip = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--roundtrip") {
      roundtrip = true;
    } else {
      std::cerr << "usage: toml-decode [--roundtrip] < file.toml\n";
      return 2;
    }
  }
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
  if (std::ferror(stdin)) {
    std::cerr << "toml-decode: cannot read standard input\n";
    return 1;
  }
  auto document = velkaris::toml::Document::parse(text);
  if (!document) {
    std::cerr << "toml-decode: " << document.error() << '\n';
    return 1;
  }
  if (roundtrip) {
    const std::string rendered = document->render();
    std::fwrite(rendered.data(), 1, rendered.size(), stdout);
  } else {
    const std::string json = velkaris::toml::tagged_json(document->table()).dump();
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
