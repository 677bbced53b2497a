/*
 * Sets up JSON replies on the fake service: a fixed discovery answer, device registration under
 * fresh ids, and a logged 404 as the fallback.
 */
#include "session_routes.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

#include <tq/base/uuid.hpp>

namespace zarvel::demo {

using tq::testing::RecordedRequest;
using tq::testing::Reply;

void serve_session_routes(tq::testing::FakeFirm& firm, const std::string& api_prefix, const std::string& issuer) {
  // Built once here, so each discovery request gets the same text.
  const auto hint = nlohmann::json{{"issuer", issuer}, {"clientId", "desktop"}}.dump();
  firm.always("GET", api_prefix + "/auth/discovery", Reply::json(200, hint));
  // The request is not read and nothing is stored: posting twice gives two ids.
  firm.handle("POST", api_prefix + "/desktop/devices", [](const RecordedRequest&) {
    return Reply::json(201, nlohmann::json{{"id", tq::base::new_uuid_v4()}}.dump());
  });
}

void report_unserved_requests(tq::testing::FakeFirm& firm) {
  // A method outside these five gets no fallback from here.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    firm.handle_prefix(method, "/", [](const RecordedRequest& request) {
      std::cerr << "demo service: nothing serves " << request.method << " " << request.target << std::endl;
      return Reply::json(404, R"({"error":"not_found"})");
    });
  }
}

}  // namespace zarvel::demo
