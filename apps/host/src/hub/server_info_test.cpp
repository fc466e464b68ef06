#include "hub/server_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "hub/test_support.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/time.hpp"

namespace orvane::hub {
namespace {

using testing::HubHarness;

std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The JSON carried in a URL fragment after `marker`.
json::Value fragment(const std::string& url, const std::string& marker) {
  auto at = url.find(marker);
  if (at == std::string::npos) return json::Value();
  auto bytes = base::base64url_decode(url.substr(at + marker.size()));
  if (!bytes) return json::Value();
  return json::parse(base::as_chars(*bytes)).value_or(json::Value());
}

// The public key derived, independently of the Hub, from the seed in identity.json.
std::string public_key_in_file(const std::filesystem::path& data_dir) {
  auto text = base::read_file(data_dir / "identity.json");
  if (!text.ok()) return "";
  auto stored = json::parse(*text);
  if (!stored.ok()) return "";
  auto seed = base::base64_decode((*stored)["secret_key"].get<std::string>());
  if (!seed) return "";
  auto key = identity::SigningKey::from_seed(seed->data(), seed->size());
  if (!key.ok()) return "";
  const auto& pk = key->public_key();
  return base::base64_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), 32));
}

class ServerInfoTest : public ::testing::Test {
 protected:
  std::shared_ptr<Hub> open() {
    auto id = identity::load_identity(h_.data_dir());
    if (!id.ok()) throw std::runtime_error(id.error_text());
    h_.use_identity(std::make_shared<identity::Identity>(std::move(id).value()));
    return h_.open();
  }
  HubHarness h_;
};

TEST_F(ServerInfoTest, AnswersOnAFreshDataFolderAndTheSameIdentityAfterARestart) {
  h_.interfaces->set({{"lo", {127, 0, 0, 1}}, {"eth0", {192, 168, 4, 2}}});
  const json::Value port_status = {
      {"status", "bumped"}, {"sessionPort", 36500}, {"defaultBase", 36400}};
  json::Value first;
  {
    auto hub = open();
    first = server_info(*hub, "1.2.3", port_status);
  }
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"port", "hostId", "hostName", "hostPublicKey",
                                                      "shortId", "urls", "version", "portStatus",
                                                      "os", "webClient"}));
  EXPECT_EQ(first["port"], 36400);
  EXPECT_TRUE(identity::is_host_id(first["hostId"].get<std::string>()));
  EXPECT_EQ(first["hostName"], "test's computer");
  EXPECT_EQ(first["hostPublicKey"].get<std::string>().size(), 44u);
  EXPECT_EQ(first["hostPublicKey"], public_key_in_file(h_.data_dir()));
  // The short id another computer works out from the key it was given.
  EXPECT_EQ(first["shortId"].get<std::string>(),
            identity::short_id_of_key_text(public_key_in_file(h_.data_dir())).value_or("?"));
  EXPECT_EQ(first["urls"], (json::Value{"http://192.168.4.2:36400", "http://localhost:36400"}));
  EXPECT_EQ(first["version"], "1.2.3");
  EXPECT_EQ(json::write(first["portStatus"]),
            R"({"status":"bumped","sessionPort":36500,"defaultBase":36400})");
  EXPECT_EQ(first["os"], "linux");
  EXPECT_EQ(first["webClient"], false);

  auto hub = open();
  hub->set_web_client_installed(true);
  json::Value again = server_info(*hub, "1.2.3", json::Value{{"status", "ok"}});
  EXPECT_EQ(again["webClient"], true);
  EXPECT_EQ(again["hostId"], first["hostId"]);
  EXPECT_EQ(again["hostPublicKey"], first["hostPublicKey"]);
}

TEST_F(ServerInfoTest, PairingCodesUseTheAlphabetAndLive180Seconds) {
  auto hub = open();
  std::set<std::string> codes;
  for (int i = 0; i < 200; ++i) {
    const std::int64_t before = base::now_unix_ms();
    PairingCode code = new_pairing_code(*hub);
    const std::int64_t after = base::now_unix_ms();
    ASSERT_EQ(code.code.size(), 8u);
    for (char c : code.code) EXPECT_NE(kPairingAlphabet.find(c), std::string::npos) << c;
    EXPECT_GE(code.expires_at_ms, before + 180000);
    EXPECT_LE(code.expires_at_ms, after + 180000);
    EXPECT_TRUE(pairing_code_live(*hub, code.code));
    codes.insert(code.code);
  }
  EXPECT_EQ(codes.size(), 200u);
  EXPECT_FALSE(pairing_code_live(*hub, "00000000x"));
}

TEST_F(ServerInfoTest, TheQrPayloadCarriesTheHostsPublicKey) {
  h_.interfaces->set({{"eth0", {10, 1, 1, 9}}});
  auto hub = open();
  PairingOffer offer = create_pairing_code(*hub, std::nullopt, CloudLink{});
  EXPECT_EQ(offer.url, "http://10.1.1.9:36400");
  EXPECT_EQ(offer.interface_id, "eth0");
  ASSERT_EQ(offer.qr_url.rfind(offer.url + "/#pair=", 0), 0u) << offer.qr_url;
  const std::string encoded = offer.qr_url.substr(offer.url.size() + 7);
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);

  json::Value qr = fragment(offer.qr_url, "/#pair=");
  EXPECT_EQ(keys_of(qr),
            (std::vector<std::string>{"v", "url", "hostId", "hostPublicKey", "hostName", "code"}));
  EXPECT_EQ(qr["v"], 1);
  EXPECT_EQ(qr["url"], offer.url);
  EXPECT_EQ(qr["hostId"], hub->host_id());
  EXPECT_EQ(qr["hostPublicKey"], public_key_in_file(h_.data_dir()));
  EXPECT_EQ(qr["hostName"], "test's computer");
  EXPECT_EQ(qr["code"], offer.code);

  json::Value answer = to_json(offer);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"code", "expiresAtMs", "qrUrl", "url",
                                                       "interfaceId", "cloudUrl"}));
  EXPECT_TRUE(answer["cloudUrl"].is_null());
}

TEST_F(ServerInfoTest, TheUrlFallsBackToTheSelectedInterfaceThenLocalhost) {
  auto hub = open();
  PairingOffer none = create_pairing_code(*hub, std::nullopt, CloudLink{});
  EXPECT_EQ(none.url, "http://localhost:36400");
  EXPECT_EQ(none.interface_id, "");

  h_.interfaces->set({{"eth0", {10, 1, 1, 9}}, {"eth1", {10, 1, 1, 10}}});
  PairingOffer gone = create_pairing_code(*hub, std::string("wlan9"), CloudLink{});
  EXPECT_EQ(gone.interface_id, "wlan9");
  EXPECT_EQ(gone.url, "http://10.1.1.9:36400");  // the interface selected afterwards
  EXPECT_EQ(h_.row("selected_interface"), "wlan9");

  PairingOffer chosen = create_pairing_code(*hub, std::string("eth1"), CloudLink{});
  EXPECT_EQ(chosen.url, "http://10.1.1.10:36400");
  EXPECT_EQ(hub->network().selected_interface(), "eth1");
  EXPECT_NE(chosen.code, gone.code);

  ASSERT_TRUE(hub->network().set_interface_enabled("eth0", false).ok());
  ASSERT_TRUE(hub->network().set_interface_enabled("eth1", false).ok());
  PairingOffer off = create_pairing_code(*hub, std::string("wlan9"), CloudLink{});
  EXPECT_EQ(off.url, "http://localhost:36400");
  EXPECT_EQ(off.interface_id, "wlan9");
}

TEST_F(ServerInfoTest, TheCloudUrlIsMadeOnlyWhileTheBrokerIsEnabled) {
  auto hub = open();
  int signed_count = 0;
  std::int64_t signed_expiry = 0;
  CloudLink cloud;
  cloud.api_origin = "https://api.example.test";
  cloud.app_origin = "https://app.example.test";
  cloud.client_version = "dev";
  cloud.sign_host_assertion = [&](const identity::Identity& id, std::int64_t expires) {
    ++signed_count;
    signed_expiry = expires;
    return "assert." + id.host_id;
  };
  EXPECT_FALSE(create_pairing_code(*hub, std::nullopt, cloud).cloud_url.has_value());
  EXPECT_EQ(signed_count, 0);

  ASSERT_TRUE(hub->cloud().set_broker_enabled(true).ok());
  const std::int64_t before = base::now_unix_ms();
  PairingOffer offer = create_pairing_code(*hub, std::nullopt, cloud);
  ASSERT_TRUE(offer.cloud_url.has_value());
  EXPECT_EQ(signed_count, 1);
  EXPECT_GE(signed_expiry, before + 86400000);
  EXPECT_LE(signed_expiry, base::now_unix_ms() + 86400000);
  ASSERT_EQ(offer.cloud_url->rfind("https://app.example.test/v/dev/#connect=", 0), 0u);
  json::Value payload = fragment(*offer.cloud_url, "/#connect=");
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"v", "apiOrigin", "hostId", "hostPublicKey",
                                                        "hostName", "code", "token"}));
  EXPECT_EQ(payload["apiOrigin"], "https://api.example.test");
  EXPECT_EQ(payload["code"], offer.code);
  EXPECT_EQ(payload["token"], "assert." + hub->host_id());
  EXPECT_EQ(payload["hostPublicKey"], public_key_in_file(h_.data_dir()));
}

}  // namespace
}  // namespace orvane::hub
