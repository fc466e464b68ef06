// Permission decisions per second over 1,000 principals that hold timed grants, and
// bearer-token checks per second against a store of 10,000 token rows.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "access/access.hpp"
#include "access/oauth.hpp"
#include "access/tokens.hpp"
#include "bench_hub.hpp"
#include "store/rows.hpp"

namespace {

using namespace orvane;

using bench::BenchHub;

void BM_DecisionsOverPrincipalsWithGrants(benchmark::State& state) {
  BenchHub b("orvane-bench-access");
  constexpr int kPrincipals = 1000;
  std::vector<std::string> ids;
  for (int i = 0; i < kPrincipals; ++i) {
    ids.push_back("device-" + std::to_string(i));
    access::grant_for_a_while(*b.hub, {ids.back(), access::PrincipalKind::device},
                              access::PermissionResource::connect, access::GrantScope::one_day);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& id = ids[i++ % ids.size()];
    benchmark::DoNotOptimize(
        access::client_permission_state(*b.hub, id, access::PermissionResource::connect));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecisionsOverPrincipalsWithGrants);

void BM_BearerChecksAgainst10000Tokens(benchmark::State& state) {
  BenchHub b("orvane-bench-access");
  auto client = access::register_oauth_client(*b.hub, "Bench", {});
  if (!client.ok()) throw std::runtime_error(client.error_text());
  access::mark_oauth_client_authorized(*b.hub, *client);
  // 5,000 access and 5,000 refresh rows, written in one transaction.
  std::vector<std::string> tokens;
  {
    auto db = b.hub->store();
    if (!db->execute("BEGIN").ok()) throw std::runtime_error("cannot begin");
    for (int i = 0; i < 5000; ++i) {
      auto access = access::new_token_with_hash();
      auto refresh = access::new_token_with_hash();
      (void)store::insert_oauth_token(*db, access.hash, "access", *client, "mcp",
                                      std::string_view("2999-01-01T00:00:00Z"));
      (void)store::insert_oauth_token(*db, refresh.hash, "refresh", *client, "mcp", std::nullopt);
      tokens.push_back(access.token);
    }
    if (!db->execute("COMMIT").ok()) throw std::runtime_error("cannot commit");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        access::authenticate_access_token(*b.hub, tokens[i++ % tokens.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BearerChecksAgainst10000Tokens);

}  // namespace
