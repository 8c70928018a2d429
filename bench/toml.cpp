// The TOML document on a generated configuration of about 2 MiB: parse + render, parse alone,
// render alone, and one edit (a key set in a table near the end) + render.

#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "config/document.hpp"
#include "toml/document.hpp"

namespace {

// A configuration in the shape real ones have: top-level keys, provider tables with dotted keys and
// inline tables, profiles, arrays spread over lines, arrays of tables, and comments everywhere.
std::string generated_config(std::size_t target) {
  std::string text = "# generated configuration\nmodel = \"gpt-test\"\napproval_policy = \"on-request\"\n\n";
  for (std::size_t i = 0; text.size() < target; ++i) {
    fmt::format_to(std::back_inserter(text),
                   "# provider {0}\n"
                   "[model_providers.p{0}]\n"
                   "name = \"Provider {0}\"  # shown in the list\n"
                   "base_url = 'https://gateway-{0}.example.com/v1'\n"
                   "wire_api = \"responses\"\n"
                   "retry.count = {1}\n"
                   "retry.backoff_ms = 1_500\n"
                   "http_headers = {{ \"x-team\" = \"t{0}\", x-region = \"eu\" }}\n"
                   "query_params = {{}}\n"
                   "\n"
                   "[profiles.p{0}]\n"
                   "model = \"m-{0}\"\n"
                   "temperature = 0.{1}5\n"
                   "stop = [\n  \"###\",  # end marker\n  \"</s>\",\n]\n"
                   "created = 2024-05-{2:02}T10:00:00Z\n"
                   "\n"
                   "[[mcp.servers]]\n"
                   "command = \"/usr/bin/tool-{0}\"\n"
                   "args = [\"--port\", \"{3}\", \"--verbose\"]\n"
                   "env = {{ HOME = \"/home/u\", LEVEL = {1} }}\n"
                   "\n",
                   i, i % 10, i % 28 + 1, 8000 + i % 1000);
  }
  return text;
}

const std::string& config() {
  static const std::string text = generated_config(2 * 1024 * 1024);
  return text;
}

void ParseAndRender(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    auto doc = velkaris::toml::Document::parse(text);
    std::string out = doc->render();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseAndRender)->Unit(benchmark::kMillisecond);

void Parse(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    auto doc = velkaris::toml::Document::parse(text);
    benchmark::DoNotOptimize(doc->table().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Parse)->Unit(benchmark::kMillisecond);

void Render(benchmark::State& state) {
  const auto doc = velkaris::toml::Document::parse(config());
  for (auto _ : state) {
    std::string out = doc->render();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * config().size()));
}
BENCHMARK(Render)->Unit(benchmark::kMillisecond);

// One edit as the configuration routines make it (merge into a provider table near the end),
// then the render of the whole document.
void EditAndRender(benchmark::State& state) {
  auto doc = velkaris::config::document(config());
  const auto* providers = doc->table().get("model_providers")->as_table();
  const std::string last(providers->keys().back());
  const auto patch = velkaris::json::Json::parse(
      fmt::format(R"({{"model_providers": {{"{}": {{"base_url": "https://new.example.com/v1", "extra": true}}}}}})",
                  last));
  for (auto _ : state) {
    const auto merged = velkaris::config::merge(doc->root(), patch);
    std::string out = doc->render();
    benchmark::DoNotOptimize(merged.has_value());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(EditAndRender)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
