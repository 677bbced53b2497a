#pragma once

// What the firm's service answers around the Drive: where its staff sign in, and the
// registration of a staff member's computer.

#include <string>

#include <tq/testing/fake_firm.hpp>

namespace zarvel::demo {

// GET {prefix}/auth/discovery names `issuer` and the desktop client; POST
// {prefix}/desktop/devices registers a computer under a new id (201).
void serve_session_routes(tq::testing::FakeFirm& firm, const std::string& api_prefix, const std::string& issuer);

// Every request nothing else answers is told on stderr, then answered 404, so that a call the
// demo's firm does not serve is seen at once.
void report_unserved_requests(tq::testing::FakeFirm& firm);

}  // namespace zarvel::demo
