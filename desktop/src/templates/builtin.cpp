// The built-in templates document, byte for byte as the program carries it.

#include "templates/service.hpp"

namespace velkaris::templates {

// Hands out a fixed JSON text that holds two configuration templates and the document's release
// number. The returned view points into static storage, so it stays valid for the whole run and
// nobody frees it. When the text goes through load_builtin() in service.cpp, validate() judges
// each template, and a single refused one rejects the whole document, so an edit here has to
// satisfy rules.cpp. The release matters to stored answers too: with this document loaded,
// load_cache() drops cached entries whose release is below 7.
std::string_view builtin_document() {
  // Static and constexpr, so a call neither builds nor copies the text.
  static constexpr std::string_view text = R"json(
{
  "schemaVersion": 1,
  "release": 7,
  "publishedAt": "2026-10-12T05:05:34Z",
  "templates": [
    {
      "id": "codex-default",
      "version": "1.0.3",
      "targets": [],
      "set": {
        "model_provider": "custom",
        "model": "$model",
        "model_reasoning_effort": "high",
        "model_providers": {
          "custom": {
            "name": "OpenAI",
            "base_url": "$base_url",
            "wire_api": "responses",
            "requires_openai_auth": false,
            "supports_websockets": true,
            "experimental_bearer_token": "$api_key",
            "http_headers": {
              "x-openai-actor-authorization": "$base_url"
            }
          }
        }
      },
      "remove": [],
      "default": true
    },
    {
      "id": "codex-native-catalog",
      "version": "1.0.4",
      "targets": [
        {
          "kind": "cli",
          "runtimeRange": ">=0.156.0"
        },
        {
          "kind": "desktop",
          "runtimeRange": ">=0.156.0"
        }
      ],
      "set": {
        "model_provider": "custom",
        "model": "$model",
        "model_reasoning_effort": "high",
        "model_providers": {
          "custom": {
            "name": "OpenAI",
            "base_url": "$base_url",
            "wire_api": "responses",
            "requires_openai_auth": false,
            "supports_websockets": true,
            "experimental_bearer_token": "$api_key",
            "http_headers": {
              "x-openai-actor-authorization": "$base_url"
            },
            "model_catalog_url": "$model_catalog_url"
          }
        },
        "features": {
          "api_key_model_discovery": true
        }
      },
      "remove": [],
      "default": false
    }
  ]
}
)json";
  // The raw literal starts with the line break after its opening delimiter; the document does not.
  return text.substr(1);
}

}  // namespace velkaris::templates
