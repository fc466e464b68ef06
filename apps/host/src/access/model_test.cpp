#include "access/model.hpp"

#include <gtest/gtest.h>

namespace orvane::access {
namespace {

using R = PermissionResource;
using S = PermissionSetting;
using St = PermissionState;

TEST(PermissionDecision, FirstRuleThatAppliesWins) {
  struct Case {
    R r;
    std::optional<std::string> unavailable;
    bool on;
    S own;
    S kind;
    St state;
    std::string why;
  };
  const Case cases[] = {
      {R::input, "injection-down", false, S::allow, S::allow, St::unavailable, "injection-down"},
      {R::input, std::nullopt, false, S::allow, S::allow, St::denied,
       "The switch above is off for everyone"},
      {R::input, std::nullopt, true, S::allow, S::deny, St::allowed, "Set for this one"},
      {R::input, std::nullopt, true, S::ask, S::allow, St::ask, "You're asked once per session"},
      {R::connect, std::nullopt, true, S::ask, S::allow, St::ask,
       "You're asked on every connection"},
      {R::terminal, std::nullopt, true, S::deny, S::allow, St::denied, "Turned off for this one"},
      {R::audio, std::nullopt, true, S::inherit, S::allow, St::allowed, "From the default"},
      {R::connect, std::nullopt, true, S::inherit, S::ask, St::ask,
       "The default asks on every connection"},
      {R::drawing, std::nullopt, true, S::inherit, S::ask, St::ask,
       "The default asks once per session"},
      {R::record, std::nullopt, true, S::inherit, S::deny, St::denied, "From the default"},
  };
  for (const auto& c : cases) {
    auto d = decide_permission(c.r, c.unavailable, c.on, c.own, c.kind);
    EXPECT_EQ(d.state, c.state) << c.why;
    EXPECT_EQ(d.explanation, c.why);
  }
}

TEST(PermissionModel, DefaultsAndApplicabilityFollowTheirTables) {
  const char* expect_device = "ask allow - ask allow ask allow allow -";
  const char* expect_computer = "ask - ask - - - - - -";
  const char* expect_agent = "ask allow - ask allow ask allow allow ask";
  const char* expect_cloud = "deny allow - ask allow ask allow allow -";
  const char* expected[] = {expect_device, expect_computer, expect_agent, expect_cloud};
  for (PrincipalKind k : kKinds) {
    std::string row;
    for (R r : kResources) {
      if (!row.empty()) row += ' ';
      row += applies(k, r) ? std::string(wire_name(builtin_default(k, r))) : "-";
    }
    EXPECT_EQ(row, expected[static_cast<int>(k)]) << wire_name(k);
  }
  EXPECT_EQ(label(R::camera_microphone), "Virtual cam & mic");
  EXPECT_EQ(label(R::record), "Camera and sound in recordings");
}

TEST(PermissionModel, WireTextsParseExactlyAndRoundTrip) {
  for (PrincipalKind k : kKinds) EXPECT_EQ(parse_kind(wire_name(k)), k);
  for (R r : kResources) EXPECT_EQ(parse_resource(wire_name(r)), r);
  for (auto g : {GrantScope::session, GrantScope::one_hour, GrantScope::eight_hours,
                 GrantScope::one_day, GrantScope::always}) {
    EXPECT_EQ(parse_grant_scope(wire_name(g)), g);
  }
  EXPECT_EQ(parse_role("full-control"), Role::full_control);
  EXPECT_FALSE(parse_setting("Allow"));
  EXPECT_FALSE(parse_kind(" device"));
  EXPECT_FALSE(parse_stored_state("inherit"));
}

TEST(PermissionModel, RoleBundlesAndTheirDerivation) {
  auto bundle = [](Role role, PrincipalKind k) {
    std::string out;
    for (R r : kResources) {
      if (!applies(k, r)) continue;
      if (!out.empty()) out += ' ';
      out += wire_name(role_value(role, k, r));
    }
    return out;
  };
  EXPECT_EQ(bundle(Role::viewer, PrincipalKind::device), "ask deny ask deny deny allow deny");
  EXPECT_EQ(bundle(Role::presenter, PrincipalKind::device), "ask deny ask allow deny allow deny");
  EXPECT_EQ(bundle(Role::full_control, PrincipalKind::cloud_agent),
            "ask allow allow allow allow allow allow");
  EXPECT_EQ(bundle(Role::operator_, PrincipalKind::cloud_agent),
            "deny allow ask allow ask allow allow");
  EXPECT_EQ(bundle(Role::viewer, PrincipalKind::computer), "ask ask");

  auto derive_from = [](PrincipalKind k, Role role, std::optional<std::pair<R, S>> change) {
    return derive_role(k, [&](R r) {
      if (change && change->first == r) return change->second;
      return role_value(role, k, r);
    });
  };
  // Computers: viewer, presenter and operator coincide and read back as operator.
  EXPECT_EQ(derive_from(PrincipalKind::computer, Role::viewer, std::nullopt), Role::operator_);
  EXPECT_EQ(derive_from(PrincipalKind::device, Role::viewer, std::nullopt), Role::viewer);
  EXPECT_EQ(derive_from(PrincipalKind::device, Role::presenter, std::nullopt), Role::presenter);
  EXPECT_EQ(derive_from(PrincipalKind::device, Role::viewer, std::make_pair(R::audio, S::deny)),
            Role::custom);
  EXPECT_EQ(derive_from(PrincipalKind::cloud_agent, Role::full_control, std::nullopt),
            Role::full_control);
  // "Always allow" to a connection lets the principal in and leaves its role as it was; a
  // connection denied or asked for is part of no role's bundle but its own.
  for (const auto& [kind, role] : {std::pair{PrincipalKind::device, Role::operator_},
                                   std::pair{PrincipalKind::device, Role::viewer},
                                   std::pair{PrincipalKind::computer, Role::operator_},
                                   std::pair{PrincipalKind::agent, Role::full_control}}) {
    EXPECT_EQ(derive_from(kind, role, std::make_pair(R::connect, S::allow)), role)
        << wire_name(kind) << " " << wire_name(role);
  }
  EXPECT_EQ(derive_from(PrincipalKind::device, Role::viewer, std::make_pair(R::connect, S::deny)),
            Role::custom);
}

TEST(PermissionModel, RefusalTextsQuoteTheArgument) {
  EXPECT_EQ(unknown_kind_text("robot"), "unknown principal kind \"robot\"; expected device or agent");
  EXPECT_EQ(unknown_role_text("a\"b\\c\n"), "unknown permission role \"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(unknown_setting_text("Allow"), "unknown permission setting \"Allow\"");
  EXPECT_EQ(unknown_global_setting_text("inherit"), "unknown global permission \"inherit\"");
  EXPECT_EQ(unknown_resource_text(""), "unknown permission resource \"\"");
}

TEST(PermissionModel, CleanDeviceNameTrimsAndKeeps64Characters) {
  EXPECT_EQ(clean_device_name("   "), "Unnamed device");
  EXPECT_EQ(clean_device_name("  Phone \t"), "Phone");
  EXPECT_EQ(clean_device_name(std::string(100, 'x')), std::string(64, 'x'));
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "\xC3\xA9";  // 70 two-byte characters
  EXPECT_EQ(clean_device_name(wide), wide.substr(0, 128));
  // What a device sends has no control characters or reordering marks on the pages.
  EXPECT_EQ(clean_device_name(std::string("Pho\0ne", 6)), "Phone");
  EXPECT_EQ(clean_device_name("\xE2\x80\xAE" "enohP"), "enohP");
  EXPECT_EQ(clean_device_name("\x01\x02 "), "Unnamed device");
  EXPECT_EQ(clean_device_name(std::string(10 << 20, 'y')), std::string(64, 'y'));
  // Nothing that draws nothing: blank letters, fillers and white space of any kind.
  EXPECT_EQ(clean_device_name("\xE3\x85\xA4\xE3\x85\xA4\xE3\x85\xA4"), "Unnamed device");  // U+3164
  EXPECT_EQ(clean_device_name("\xE2\xA0\x80 \xE1\x85\x9F\xE1\x85\xA0\xEF\xBE\xA0"),
            "Unnamed device");  // U+2800, U+115F, U+1160, U+FFA0
  EXPECT_EQ(clean_device_name("\xE3\x80\x80\xC2\xA0\xE2\x80\x83"), "Unnamed device");  // U+3000, U+00A0, U+2003
  EXPECT_EQ(clean_device_name("\xEF\xB8\x8F\xCD\x8F"), "Unnamed device");  // U+FE0F, U+034F
  EXPECT_EQ(clean_device_name("\xE3\x85\xA4" "Ann" "\xE2\xA0\x80" "a\xE3\x80\x80"), "Anna");
  EXPECT_EQ(clean_device_name("My Phone"), "My Phone");
  // A variation selector stays after what it changes: the heart keeps its colour form.
  EXPECT_EQ(clean_device_name("\xE2\x9D\xA4\xEF\xB8\x8F Phone"), "\xE2\x9D\xA4\xEF\xB8\x8F Phone");
}

}  // namespace
}  // namespace orvane::access
