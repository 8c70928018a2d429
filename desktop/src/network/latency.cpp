/*
 * Times a status request to one gateway, or to several at once with a thread for each. Every
 * parallel probe writes only its own slot of a shared result vector, and the slots are gathered
 * into a map once all threads have joined.
 */
#include "network/latency.hpp"

#include <system_error>
#include <thread>
#include <vector>

namespace velkaris::network {

namespace {

// Visible ASCII, spaces and tabs only, and the media type before any parameter exactly as written.
bool json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != ' ' && byte != '\t' && (byte < 0x21 || byte > 0x7e)) return false;
  }
  // Without a ";" find gives npos and the whole value is compared. "application/json;
  // charset=utf-8" passes, while "Application/JSON" or "application/json ;x" does not.
  return value->substr(0, value->find(';')) == "application/json";
}

}  // namespace

std::optional<std::int64_t> gateway_latency(const Client& client, std::string_view base,
                                            std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  Request request;
  request.url = std::string(base) + "/api/status";
  request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
  // The transfer is cut off at the end of the head, which send still reports as a reply, so body
  // size does not affect the time.
  request.head_only = true;
  request.timeout = timeout;
  const auto reply = client.send(request);
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  if (!json_content_type(reply->header("Content-Type"))) return std::nullopt;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::map<std::string, std::optional<std::int64_t>> gateway_latencies(const Client& client,
                                                                     std::span<const std::string> bases,
                                                                     std::chrono::milliseconds timeout) {
  // Sized before any thread starts and declared outside the block, so slots never move and outlive
  // the threads; distinct slots need no lock.
  std::vector<std::optional<std::int64_t>> results(bases.size());
  {
    std::vector<std::jthread> probes;
    for (std::size_t i = 0; i < bases.size(); ++i) {
      auto probe = [&, i] { results[i] = gateway_latency(client, bases[i], timeout); };
      try {
        probes.emplace_back(probe);
      } catch (const std::system_error&) {
        probe();  // no thread to be had: this one is measured here, the others still run
      }
    }
  }  // the jthreads join here
  std::map<std::string, std::optional<std::int64_t>> answer;
  // A repeated address is probed each time, and its last result is kept.
  for (std::size_t i = 0; i < bases.size(); ++i) answer.insert_or_assign(bases[i], results[i]);
  return answer;
}

}  // namespace velkaris::network
