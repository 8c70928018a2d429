/*
 * Asks a gateway for its models and reduces the reply to a list of distinct identifiers. The
 * address and key are checked before the request is built, so a bad one sends nothing. The reply
 * then has to pass status, body and shape in that order, and a single bad entry fails the whole
 * list.
 */
#include "claude/models.hpp"
#include "base/messages.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "claude/settings.hpp"
#include "config/files.hpp"
#include "config/validators.hpp"
#include "network/bounded_json.hpp"
#include "network/client.hpp"

namespace velkaris::claude {

namespace {

constexpr std::size_t reply_limit = 1'048'576;
// Counts the entries as received, before duplicates are removed.
constexpr std::size_t max_entries = 5'000;

}  // namespace

Result<std::vector<std::string>> models(std::string_view base_url, std::string_view api_key,
                                        const std::optional<std::filesystem::path>& test_ca_file,
                                        const network::Limits& limits) {
  auto client = network::build_client(network::BuildOptions{false, test_ca_file});
  if (!client) return fail(std::move(client.error()));
  auto base = endpoint(base_url);
  if (!base) return fail(std::move(base.error()));
  auto key = config::key(api_key);
  if (!key) return fail(std::move(key.error()));

  network::Request request;
  request.url = *base + "/v1/models";
  request.headers = {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}};
  request.body_limit = reply_limit;
  request.limit(limits);
  auto reply = client->send(request);
  if (!reply) return fail(messages::model_list_failed);
  if (reply->status < 200 || reply->status > 299) return fail(messages::models_refused);
  auto body = network::bounded_json(*reply);
  if (!body) return fail(std::move(body.error()));

  // A body that is not an object gets the end iterator, and the next test refuses it before `data`
  // is dereferenced.
  const auto data = body->is_object() ? body->find("data") : body->end();
  if (!body->is_object() || data == body->end() || !data->is_array() || data->size() > max_entries) {
    return fail(messages::invalid_model_list);
  }
  std::vector<std::string> ids;
  for (const json::Json& entry : *data) {
    const auto id = entry.is_object() ? entry.find("id") : entry.end();
    if (!entry.is_object() || id == entry.end() || !id->is_string() ||
        !config::model(id->get_ref<const std::string&>())) {
      return fail(messages::invalid_model);
    }
    const std::string& text = id->get_ref<const std::string&>();
    // Keeps the first occurrence, so a, b, a gives a, b. The search is linear, at most about 12.5
    // million comparisons at 5,000 entries.
    if (std::find(ids.begin(), ids.end(), text) == ids.end()) ids.push_back(text);
  }
  return ids;
}

}  // namespace velkaris::claude
