// The writers of a client message's parts and the reader of a lent screen's description, for
// callers that build a message piece by piece or read "loan-open" from a parsed value.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "server/net/client_message.hpp"

namespace orvane::net {

// write_client_message, appended to `out`.
void write_client_message(const ClientMessage& message, std::string& out);
// One pointer message ("pointer-down", "pointer-move" or "pointer-up"): the sample's members
// follow "type" in the same object.
void write_pointer_sample(std::string_view tag, const PointerSample& sample, std::string& out);
// One line of "client-log" as {"level","ts","line"}.
void write_client_log_line(const ClientLogLine& line, std::string& out);

// The "screen" of "loan-open": four required numbers and an optional name.
Result<LoanScreen> read_loan_screen(const json::Value& value);

}  // namespace orvane::net
