#include "access/devices.hpp"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "access/test_support.hpp"
#include "access/tokens.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/server_info.hpp"
#include "identity/identity.hpp"

namespace orvane::access {
namespace {

using testing::sql_rows;

struct DeviceFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::vector<std::string> rows(const std::string& sql) {
    return sql_rows(harness.store_file(), sql);
  }
};

// Two of one name, or one named as this computer, read apart by their short ids; a name of
// its own stays as it is.
TEST(DeviceNames, NamesThatCollideCarryTheirShortIds) {
  const std::vector<NamedPeer> peers = {{"a1b2c3d4e5", "Tablet"},
                                        {"f6e5d4c3b2", "Tablet"},
                                        {"0123456789", "Desk"},
                                        {"9876543210", "Laptop"}};
  EXPECT_EQ(distinct_peer_names(peers, "Desk"),
            (std::vector<std::string>{"Tablet (a1b2c3)", "Tablet (f6e5d4)", "Desk (012345)",
                                      "Laptop"}));
  EXPECT_EQ(distinct_peer_names({}, "Desk"), std::vector<std::string>{});
  EXPECT_EQ(short_peer_id("abc"), "abc");
  // One computer listed twice (as paired here and as paired with) bears its name once; a
  // short id given wins over the id's first characters.
  EXPECT_EQ(distinct_peer_names({{"c-1", "Tower", "3f2e1d"}, {"h-1", "Tower", "3f2e1d"},
                                 {"h-2", "Tower", "9a8b7c"}, {"c-3", "Den", "3f2e1d"}},
                                "Desk"),
            (std::vector<std::string>{"Tower (3f2e1d)", "Tower (3f2e1d)", "Tower (9a8b7c)", "Den"}));
}

// A computer is told apart by the short id of its own key, which its own page shows, on every
// list here, whether it is a computer paired here (whose client id here tells nothing) or one
// this computer paired with; a computer that made itself a new identity is another.
TEST_F(DeviceFixture, AComputerIsToldApartByTheShortIdOfItsOwnKeyOnEveryList) {
  const identity::Identity a = identity::generate_identity();
  const identity::Identity a_before = identity::generate_identity();
  const identity::Identity b = identity::generate_identity();
  const std::string own = hub->machine_name();
  auto a_here = register_paired_device(*hub, own, a.public_key_base64(), true);
  auto a_old = register_paired_device(*hub, own, a_before.public_key_base64(), true);
  auto tablet = register_paired_device(*hub, "Tablet", std::nullopt, false);
  ASSERT_TRUE(a_here && a_old && tablet);
  ASSERT_TRUE(hub->settings()
                  .set_roam_peers(R"([{"hostId":")" + a.host_id + R"(","hostName":")" + own +
                                  R"(","publicKey":")" + a.public_key_base64() +
                                  R"("},{"hostId":"h-b","hostName":"Tablet","publicKey":")" +
                                  b.public_key_base64() + R"("}])")
                  .ok());
  const std::string a_id = identity::short_id(a.key.public_key());
  const PeerNames names(*hub);
  EXPECT_EQ(names.of(a_here->client_id), own + " (" + a_id + ")");
  EXPECT_EQ(names.of(a.host_id), own + " (" + a_id + ")");
  EXPECT_EQ(names.of(a_old->client_id),
            own + " (" + identity::short_id(a_before.key.public_key()) + ")");
  EXPECT_EQ(names.of("h-b"), "Tablet (" + identity::short_id(b.key.public_key()) + ")");
  EXPECT_EQ(names.of(tablet->client_id), "Tablet (" + tablet->client_id.substr(0, 6) + ")");
  EXPECT_FALSE(names.of("nobody"));
  for (const auto& d : list_devices(*hub)) {
    EXPECT_EQ(names.of(d["clientId"].get<std::string>()), d["shownName"].get<std::string>());
  }
}

// The Devices list holds the computers this one paired with too, after the paired rows, with
// the name every list gives them and whether the desk's link is up; a computer paired both
// ways is one row, that of its key here.
TEST_F(DeviceFixture, TheDevicesListHoldsTheComputersPairedWith) {
  const identity::Identity both = identity::generate_identity();
  const identity::Identity twin = identity::generate_identity();
  const std::string own = hub->machine_name();
  auto here = register_paired_device(*hub, "Tower", both.public_key_base64(), true);
  ASSERT_TRUE(here);
  const auto peer = [](const std::string& id, const std::string& name, const std::string& key) {
    return R"({"hostId":")" + id + R"(","hostName":")" + name + R"(","publicKey":")" + key +
           R"("})";
  };
  ASSERT_TRUE(hub->settings()
                  .set_roam_peers("[" + peer("h-tower", "Tower", both.public_key_base64()) + "," +
                                  peer("h-twin", own, twin.public_key_base64()) + "]")
                  .ok());
  wiring::ScopedFill linked(slots::desk_peer_connected,
                            [](std::string_view id) { return id == "h-twin"; });
  const auto rows = [&] {
    std::vector<std::string> out;
    for (const auto& d : list_devices_and_computers(*hub))
      out.push_back(d["clientId"].get<std::string>() + " " + d["shownName"].get<std::string>() +
                    " " + d["kind"].get<std::string>() + " " +
                    (d.value("pairedWith", false) ? "paired-with " : "") +
                    (d["online"].get<bool>() ? "online" : "offline"));
    return out;
  };
  const std::string twin_id = identity::short_id(twin.key.public_key());
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        here->client_id + " Tower computer offline",
                        "h-twin " + own + " (" + twin_id + ") computer paired-with online"}));
  // Unfilled, no link is up; list_devices itself holds the paired rows only.
  wiring::ScopedFill unlinked(slots::desk_peer_connected, {});
  EXPECT_EQ(rows().back(), "h-twin " + own + " (" + twin_id + ") computer paired-with offline");
  EXPECT_EQ(list_devices(*hub).size(), 1u);
}

TEST_F(DeviceFixture, PairingWithAShownCodeStoresTheTokensDigestAndDropsOtherCodes) {
  auto a = hub::new_pairing_code(*hub);
  auto b = hub::new_pairing_code(*hub);
  auto paired = pair_with_code(*hub, a.code, "  Phone  ", std::nullopt, false, "127.0.0.1");
  ASSERT_TRUE(paired);
  ASSERT_TRUE(std::holds_alternative<PairedDevice>(*paired));
  const auto& device = std::get<PairedDevice>(*paired);
  ASSERT_TRUE(device.token);
  EXPECT_EQ(rows("SELECT name, cred_hash, public_key, computer FROM devices"),
            (std::vector<std::string>{"Phone|" + token_hash(*device.token) + "|NULL|0"}));
  auto again = pair_with_code(*hub, b.code, "x", std::nullopt, false, "127.0.0.1");
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<hub::PairRefusal>(*again), hub::PairRefusal::invalid_code);
  auto used = pair_with_code(*hub, a.code, "x", std::nullopt, false, "127.0.0.1");
  EXPECT_EQ(std::get<hub::PairRefusal>(*used), hub::PairRefusal::used_code);
  // Both codes stop working, the used one too: the page is told to show a new one.
  std::vector<std::string> told;
  for (const auto& e : harness.sink->events()) {
    told.push_back(e.name + (e.name == "pairing:dismissed" ? " " + e.payload : ""));
  }
  EXPECT_EQ(told, (std::vector<std::string>{"pairing:dismissed {\"code\":\"" + b.code + "\"}",
                                            "pairing:dismissed {\"code\":\"" + a.code + "\"}",
                                            "devices:changed", "pairing:completed"}));

  store::DeviceRow row;
  row.client_id = device.client_id;
  row.cred_hash = token_hash(*device.token);
  EXPECT_TRUE(device_token_matches(row, *device.token, false));
  EXPECT_FALSE(device_token_matches(row, *device.token, true));
  EXPECT_FALSE(device_token_matches(row, "wrong", false));
  row.cred_hash.clear();
  EXPECT_FALSE(device_token_matches(row, "", false));
}

TEST_F(DeviceFixture, AccountPairingReusesTheRowOfAKnownKey) {
  const identity::Identity other = identity::generate_identity();
  const std::string key = other.public_key_base64();
  auto first = pair_computer_on_account(*hub, "Desk", key, true);
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_paired_computer(*hub, first->client_id));
  EXPECT_TRUE(is_account_paired(*hub, first->client_id));
  harness.sink->take();
  auto second = pair_computer_on_account(*hub, "Desk again", key, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->client_id, first->client_id);
  EXPECT_TRUE(harness.sink->names().empty());
  EXPECT_FALSE(pair_computer_on_account(*hub, "Bad", "not a key", true));
  EXPECT_EQ(rows("SELECT cred_hash FROM devices"), (std::vector<std::string>{""}));
}

TEST_F(DeviceFixture, ForgettingDropsEverythingAndDisconnectingMarks) {
  auto device = register_paired_device(*hub, "Tablet", std::nullopt, false);
  ASSERT_TRUE(device);
  const std::string id = device->client_id;
  ASSERT_TRUE(set_principal_permission(*hub, "device", id, "input", "deny").ok());
  bool answered = true;
  add_pending_approval(*hub, PendingApproval{id, "Tablet", "t", "code", 1, std::nullopt,
                                             [&](bool yes) {
                                               answered = yes;
                                               return true;
                                             }});
  EXPECT_EQ(list_pending_approvals(*hub).size(), 1u);
  EXPECT_TRUE(rename_device(*hub, id, std::string(70, 'n')));
  EXPECT_EQ(*device_name(*hub, id), std::string(64, 'n'));
  EXPECT_TRUE(disconnect_device(*hub, id));
  EXPECT_TRUE(is_disconnected_device(*hub, id));
  EXPECT_FALSE(disconnect_device(*hub, "no-row"));
  EXPECT_FALSE(is_disconnected_device(*hub, "no-row"));

  auto revocations = hub->channels().revocations.subscribe();
  EXPECT_TRUE(forget_device(*hub, id));
  EXPECT_FALSE(answered);
  EXPECT_TRUE(list_pending_approvals(*hub).empty());
  EXPECT_FALSE(is_disconnected_device(*hub, id));
  EXPECT_TRUE(rows("SELECT * FROM principal_permissions").empty());  // denials too
  EXPECT_TRUE(rows("SELECT * FROM devices").empty());
  EXPECT_EQ(hub::testing::pending(revocations), 1);
  EXPECT_FALSE(forget_device(*hub, id));
}

TEST_F(DeviceFixture, ApprovalsAnswerTheWaiterAndStartTheChosenGrant) {
  std::optional<bool> got;
  add_pending_approval(*hub, PendingApproval{"c1", "Laptop", "t", "code", 1, std::nullopt,
                                             [&](bool yes) {
                                               got = yes;
                                               return true;
                                             }});
  EXPECT_TRUE(respond_approval(*hub, "c1", true, GrantScope::one_hour));
  EXPECT_EQ(got, true);
  EXPECT_TRUE(active_grant(*hub, {"c1", PrincipalKind::device}, PermissionResource::connect).active);
  EXPECT_FALSE(respond_approval(*hub, "c1", true, GrantScope::session));
  EXPECT_TRUE(deny_connection_always(*hub, "c2"));
  EXPECT_EQ(connect_permission_state(*hub, {"c2", PrincipalKind::device}),
            PermissionState::denied);

  got.reset();
  add_pending_approval(*hub, PendingApproval{"c3", "Phone", "t", "code", 1, std::nullopt,
                                             [&](bool yes) {
                                               got = yes;
                                               return true;
                                             }});
  ask_operator_permission(*hub, "c4", PrincipalKind::device, "P", PermissionResource::audio,
                          std::nullopt);
  deny_all_pending(*hub);
  EXPECT_EQ(got, false);
  EXPECT_TRUE(list_pending_permissions(*hub).empty());
  EXPECT_EQ(remembered_permission_answer(*hub, "c4", PermissionResource::audio), false);
}

// The prompts name who asks as the lists do: a name that a paired device or computer, or
// this computer, also bears carries its short id, whether or not the asker is paired yet.
TEST_F(DeviceFixture, PromptsNameTheAskerWithItsShortIdWhereTheNameCollides) {
  auto first = register_paired_device(*hub, "Tablet", std::nullopt, false);
  auto second = register_paired_device(*hub, "Tablet", std::nullopt, false);
  auto solo = register_paired_device(*hub, "Solo", std::nullopt, true);
  ASSERT_TRUE(first && second && solo);
  ASSERT_TRUE(hub->settings()
                  .set_roam_peers(R"([{"hostId":"h0twin9","hostName":"test's computer"}])")
                  .ok());
  const auto short_of = [](const std::string& id) { return id.substr(0, 6); };
  struct Case {
    std::string id, name, shown;
  };
  const std::vector<Case> cases = {
      {first->client_id, "Tablet", "Tablet (" + short_of(first->client_id) + ")"},
      {solo->client_id, "Solo", "Solo"},
      {"newcomer42", "Solo", "Solo (newcom)"},        // not paired yet, a name that is taken
      {"newcomer43", "Phone", "Phone"},               // not paired yet, a name of its own
      {"h0twin9", "test's computer", "test's computer (h0twin)"},  // bears this computer's name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_peer_name(*hub, c.id, c.name), c.shown) << c.id;
    add_pending_approval(*hub, PendingApproval{c.id, c.name, "t", "code", 1, std::nullopt, {}});
    ask_operator_permission(*hub, c.id, PrincipalKind::device, c.name, PermissionResource::audio,
                            std::nullopt);
  }
  std::map<std::string, std::string> approvals, permissions;
  for (const auto& a : list_pending_approvals(*hub))
    approvals[a["clientId"].get<std::string>()] = a["shownName"].get<std::string>();
  for (const auto& p : list_pending_permissions(*hub))
    permissions[p["clientId"].get<std::string>()] = p["shownName"].get<std::string>();
  for (const auto& c : cases) {
    EXPECT_EQ(approvals[c.id], c.shown) << c.id;
    EXPECT_EQ(permissions[c.id], c.shown) << c.id;
  }
  // An agent keeps the name it gives.
  ask_operator_permission(*hub, "agent-1", PrincipalKind::agent, "Tablet", PermissionResource::audio,
                          std::nullopt);
  for (const auto& p : list_pending_permissions(*hub)) {
    if (p["clientId"] == "agent-1") {
      EXPECT_EQ(p["shownName"], "Tablet");
    }
  }
}

TEST_F(DeviceFixture, AResumeTokenResumesItsSessionOnce) {
  struct Parked : ParkedSession {
    int n = 7;
  };
  auto session = std::make_shared<Parked>();
  remember_resume_token(*hub, "token-a", session);
  EXPECT_EQ(session_for_resume_token(*hub, "token-b"), nullptr);
  EXPECT_EQ(session_for_resume_token(*hub, "token-a"), session);
  EXPECT_EQ(session_for_resume_token(*hub, "token-a"), nullptr);
  remember_resume_token(*hub, "token-c", session);
  forget_resume_token(*hub, "token-c");
  EXPECT_EQ(session_for_resume_token(*hub, "token-c"), nullptr);
  EXPECT_EQ(session.use_count(), 1);
}

}  // namespace
}  // namespace orvane::access
