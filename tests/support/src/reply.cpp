/*
 * Builds JSON replies: problem serializes its code and title, so quotes in them come out escaped,
 * and hands the text to json.
 */
#include <tq/testing/reply.hpp>

#include <nlohmann/json.hpp>

namespace tq::testing {

Reply Reply::json(int status, std::string body) {
  return Reply{.status = status,
               .headers = {{"Content-Type", "application/json"}},
               .body = std::move(body)};
}

Reply Reply::problem(int status, std::string_view code, std::string_view title) {
  return json(status, nlohmann::json{{"code", std::string(code)}, {"title", std::string(title)}}.dump());
}

}  // namespace tq::testing
