#include "access/oauth.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "access/access.hpp"
#include "access/test_support.hpp"
#include "access/tokens.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "identity/identity.hpp"

namespace orvane::access {
namespace {

using testing::ManualClock;
using testing::sql_rows;

struct OAuthFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  OAuthFixture() { use_clock(*hub, clock); }
  std::vector<std::string> rows(const std::string& sql) {
    return sql_rows(harness.store_file(), sql);
  }
};

TEST(SecretTokens, TokensAreUrlSafeAndOnlyTheirTextHashIsKept) {
  const std::regex hex("^[0-9a-f]{64}$");
  for (int i = 0; i < 50; ++i) {
    TokenWithHash t = new_token_with_hash();
    ASSERT_EQ(t.token.size(), 43u);
    EXPECT_EQ(t.token.find_first_of("=+/"), std::string::npos);
    EXPECT_TRUE(std::regex_match(t.hash, hex));
    EXPECT_TRUE(token_matches(t.token, t.hash));
    EXPECT_FALSE(token_matches(t.token + "x", t.hash));
  }
}

TEST(HostStatements, AssertionVerifiesAndAChangedByteDoesNot) {
  const identity::Identity id = identity::generate_identity();
  auto assertion = sign_host_assertion(id, 1'700'000'000'000);
  ASSERT_TRUE(assertion.ok());
  auto ok = verify_host_assertion(*assertion, id.key.public_key());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->host, id.host_id);
  EXPECT_EQ(ok->exp, 1'700'000'000'000);
  std::string tampered = *assertion;
  tampered[3] = tampered[3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(verify_host_assertion(tampered, id.key.public_key()));
  EXPECT_EQ(kAssertionLabel.size(), 24u);
  EXPECT_EQ(kProofLabel.size(), 20u);
  auto proof = host_proof(id, "nonce", "sha-256 AB:CD");
  ASSERT_TRUE(proof.ok());
  EXPECT_EQ(proof->size(), 88u);
}

TEST_F(OAuthFixture, TokensAreStoredAsDigestsAndCheckedUntilTheirExpiry) {
  auto client = register_oauth_client(*hub, "   ", {"http://127.0.0.1/cb"});
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(oauth_client_by_id(*hub, *client)->client_name, "Unnamed device");
  EXPECT_TRUE(list_oauth_clients(*hub).empty());  // registered, not consented
  mark_oauth_client_authorized(*hub, *client);
  auto pair = issue_token_pair(*hub, *client, "mcp");
  ASSERT_TRUE(pair.ok());
  for (const auto& hash : rows("SELECT token_hash FROM oauth_tokens")) {
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_TRUE(hash == token_hash(pair->access_token) || hash == token_hash(pair->refresh_token));
  }
  EXPECT_EQ(authenticate_access_token(*hub, pair->access_token), *client);
  EXPECT_FALSE(authenticate_access_token(*hub, pair->refresh_token));
  EXPECT_EQ(check_refresh_token(*hub, pair->refresh_token, *client), "mcp");
  EXPECT_FALSE(check_refresh_token(*hub, pair->refresh_token, "another-client"));
  EXPECT_FALSE(check_refresh_token(*hub, pair->access_token, *client));
  clock->advance(std::chrono::seconds(3600));
  EXPECT_EQ(authenticate_access_token(*hub, pair->access_token), *client);  // at its expiry
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(authenticate_access_token(*hub, pair->access_token));
  auto fresh = issue_access_token(*hub, *client, "mcp");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(authenticate_access_token(*hub, fresh->access_token), *client);
  count_tool_call(*hub, *client);
  auto listed = list_oauth_clients(*hub);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["toolCalls"], 1);
  EXPECT_FALSE(listed[0]["lastUsed"].is_null());
}

TEST_F(OAuthFixture, AVerifiedTokenIsLetInFromMemoryUntilItsLifeItsExpiryOrARevocationEnds) {
  using std::chrono::seconds;
  auto client = register_oauth_client(*hub, "Agent", {});
  ASSERT_TRUE(client.ok());
  mark_oauth_client_authorized(*hub, *client);
  auto pair = issue_token_pair(*hub, *client, "mcp");
  ASSERT_TRUE(pair.ok());
  // Only a token the store let in is remembered.
  EXPECT_FALSE(recently_verified_client(*hub, pair->access_token));
  EXPECT_FALSE(authenticate_access_token(*hub, pair->refresh_token));
  EXPECT_FALSE(recently_verified_client(*hub, pair->refresh_token));
  EXPECT_FALSE(authenticate_access_token(*hub, "not a token"));
  EXPECT_FALSE(recently_verified_client(*hub, "not a token"));
  ASSERT_EQ(authenticate_access_token(*hub, pair->access_token), *client);
  const auto stamped = rows("SELECT last_used FROM oauth_clients");
  ASSERT_NE(stamped, std::vector<std::string>{"NULL"});

  // Within its life: let in, its use written by the operator's list rather than at once.
  clock->advance(kVerifiedTokenLife - seconds(1));
  EXPECT_EQ(recently_verified_client(*hub, pair->access_token), *client);
  EXPECT_EQ(rows("SELECT last_used FROM oauth_clients"), stamped);
  const std::string used_at = clock->rfc3339_now();
  auto listed = list_oauth_clients(*hub);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["lastUsed"], used_at);
  EXPECT_EQ(rows("SELECT last_used FROM oauth_clients"), std::vector<std::string>{used_at});
  clock->advance(seconds(1));
  EXPECT_FALSE(recently_verified_client(*hub, pair->access_token));  // its life is over

  // Its expiry ends it within its life: still good at the expiry second, not after it.
  clock->advance(seconds(kAccessTokenSeconds) - kVerifiedTokenLife - seconds(5));
  ASSERT_EQ(authenticate_access_token(*hub, pair->access_token), *client);
  clock->advance(seconds(5));
  EXPECT_EQ(recently_verified_client(*hub, pair->access_token), *client);
  clock->advance(seconds(1));
  EXPECT_FALSE(recently_verified_client(*hub, pair->access_token));

  // A revocation ends it at once.
  auto fresh = issue_access_token(*hub, *client, "mcp");
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(authenticate_access_token(*hub, fresh->access_token), *client);
  EXPECT_EQ(recently_verified_client(*hub, fresh->access_token), *client);
  ASSERT_TRUE(revoke_oauth_client(*hub, *client));
  EXPECT_FALSE(recently_verified_client(*hub, fresh->access_token));
  EXPECT_FALSE(authenticate_access_token(*hub, fresh->access_token));
}

TEST_F(OAuthFixture, RevokingDeletesEveryTokenAndKeepsOnlyDenials) {
  auto client = register_oauth_client(*hub, "Agent", {});
  ASSERT_TRUE(client.ok());
  mark_oauth_client_authorized(*hub, *client);
  const std::string first_consent = *oauth_client_by_id(*hub, *client)->authorized_at;
  auto pair = issue_token_pair(*hub, *client, "mcp");
  ASSERT_TRUE(pair.ok());
  ASSERT_TRUE(set_principal_permission(*hub, "agent", *client, "terminal", "deny").ok());
  ASSERT_TRUE(set_principal_permission(*hub, "agent", *client, "input", "allow").ok());
  grant_for_a_while(*hub, {*client, PrincipalKind::agent}, PermissionResource::drawing,
                    GrantScope::one_day);
  auto revocations = hub->channels().revocations.subscribe();

  EXPECT_TRUE(revoke_oauth_client(*hub, *client));
  // Its tokens are kept as revoked, and known as those of a revoked app.
  EXPECT_EQ(rows("SELECT revoked FROM oauth_tokens"), (std::vector<std::string>{"1", "1"}));
  EXPECT_FALSE(authenticate_access_token(*hub, pair->access_token));
  EXPECT_TRUE(token_of_revoked_app(*hub, pair->access_token));
  EXPECT_FALSE(token_of_revoked_app(*hub, "not a token"));
  EXPECT_FALSE(check_refresh_token(*hub, pair->refresh_token, *client));
  EXPECT_EQ(rows("SELECT resource || '=' || state FROM principal_permissions"),
            (std::vector<std::string>{"terminal=deny"}));
  EXPECT_TRUE(rows("SELECT * FROM permission_grants").empty());
  EXPECT_EQ(hub::testing::pending(revocations), 1);
  EXPECT_TRUE(list_oauth_clients(*hub).empty());
  EXPECT_FALSE(revoke_oauth_client(*hub, "unknown"));

  clock->advance(std::chrono::seconds(10));
  mark_oauth_client_authorized(*hub, *client);
  auto listed = list_oauth_clients(*hub);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["authorizedAt"], first_consent);
}

}  // namespace
}  // namespace orvane::access

namespace orvane::access {
namespace {

// The first use of the area on a new Hub builds its tables from the store; the calls that
// stamp a client must read the time before they take the store lock.
TEST(OAuthStamps, WorkAsTheFirstUseOfTheAreaOnANewHub) {
  for (int which = 0; which < 2; ++which) {
    hub::testing::HubHarness harness;
    auto first = harness.open();
    auto client = register_oauth_client(*first, "Agent", {});
    ASSERT_TRUE(client.ok());
    first.reset();
    auto hub = harness.open();
    if (which == 0) {
      mark_oauth_client_authorized(*hub, *client);
      ASSERT_TRUE(oauth_client_by_id(*hub, *client));
      EXPECT_TRUE(oauth_client_by_id(*hub, *client)->authorized_at);
    } else {
      count_tool_call(*hub, *client);
      EXPECT_EQ(oauth_client_by_id(*hub, *client)->tool_calls, 1);
    }
  }
}

}  // namespace
}  // namespace orvane::access
