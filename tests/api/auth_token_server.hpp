#pragma once

// The token endpoint of a sign-in server, played by the fake firm: it redeems one code and the
// refresh token it issued last, rotating the refresh token at every grant, and refuses
// everything else with invalid_grant.

#include <tq/testing/fake_firm.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "auth_testing.hpp"

namespace tq::api::testing {

// The pairs of a form body; "+" and percent escapes decoded.
inline std::map<std::string, std::string> form_of(std::string_view body) {
  const auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> pairs;
  while (!body.empty()) {
    const auto pair = body.substr(0, body.find('&'));
    body.remove_prefix(std::min(body.size(), pair.size() + 1));
    const auto equals = pair.find('=');
    pairs[decode(pair.substr(0, equals))] = equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1));
  }
  return pairs;
}

class TokenServer {
 public:
  // Runs before a grant is answered, with the form it carries; for a test that acts as another
  // process at that moment.
  using BeforeAnswer = std::function<void(const std::map<std::string, std::string>& form)>;

  TokenServer(tq::testing::FakeFirm& firm, std::string valid_refresh_token, std::string code = "the-code")
      : valid_refresh_(std::move(valid_refresh_token)), code_(std::move(code)) {
    firm.handle("POST", "/token", [this](const tq::testing::RecordedRequest& request) { return answer(request); });
  }

  void before_answer(BeforeAnswer hook) {
    std::scoped_lock lock(mutex_);
    before_answer_ = std::move(hook);
  }

  // While set, every grant is answered with `reply` instead.
  void answer_all_with(std::optional<tq::testing::Reply> reply) {
    std::scoped_lock lock(mutex_);
    override_ = std::move(reply);
  }

  // Makes `token` the one refresh token the server takes, as a grant by another client would.
  void rotate_to(std::string token) {
    std::scoped_lock lock(mutex_);
    valid_refresh_ = std::move(token);
  }

  // The most grants that were being answered at the same time.
  int most_at_once() {
    std::scoped_lock lock(mutex_);
    return most_at_once_;
  }

  // The ID token of every answer.
  static std::string id_token() {
    return id_token_with({{"name", "Pat Example"}, {"email", "pat@example.test"}, {"sub", "staff-1"}});
  }

  // The refresh token the server takes next.
  std::string valid_refresh_token() {
    std::scoped_lock lock(mutex_);
    return valid_refresh_;
  }

 private:
  // Counts the grants being answered while it lives.
  class InFlight {
   public:
    explicit InFlight(TokenServer& server) : server_(server) {
      std::scoped_lock lock(server_.mutex_);
      server_.most_at_once_ = std::max(server_.most_at_once_, ++server_.in_flight_);
    }
    ~InFlight() {
      std::scoped_lock lock(server_.mutex_);
      --server_.in_flight_;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    TokenServer& server_;
  };

  tq::testing::Reply answer(const tq::testing::RecordedRequest& request) {
    const InFlight counted(*this);
    const auto form = form_of(request.body);
    BeforeAnswer hook;
    {
      std::scoped_lock lock(mutex_);
      hook = before_answer_;
    }
    if (hook) hook(form);
    std::scoped_lock lock(mutex_);
    if (override_) return *override_;
    const bool refresh = form.count("grant_type") && form.at("grant_type") == "refresh_token" &&
                         form.count("refresh_token") && form.at("refresh_token") == valid_refresh_;
    const bool code = form.count("grant_type") && form.at("grant_type") == "authorization_code" &&
                      form.count("code") && form.at("code") == code_;
    if (!refresh && !code) return tq::testing::Reply::json(400, R"({"error":"invalid_grant"})");
    const std::string n = std::to_string(++grants_);
    valid_refresh_ = "refresh-" + n;
    return tq::testing::Reply::json(200, token_answer("access-" + n, valid_refresh_, id_token()));
  }

  std::mutex mutex_;
  std::string valid_refresh_;  // guarded by mutex_
  std::string code_;
  int grants_ = 0;             // guarded by mutex_
  int in_flight_ = 0;          // guarded by mutex_
  int most_at_once_ = 0;       // guarded by mutex_
  BeforeAnswer before_answer_;  // guarded by mutex_
  std::optional<tq::testing::Reply> override_;  // guarded by mutex_
};

}  // namespace tq::api::testing
