#include <tq/testing/reply.hpp>

namespace tq::testing {

Reply Reply::json(int status, std::string body) {
  return Reply{.status = status,
               .headers = {{"Content-Type", "application/json"}},
               .body = std::move(body)};
}

}  // namespace tq::testing
