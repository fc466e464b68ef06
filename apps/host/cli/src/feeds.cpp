// The capture feed clients: watch, poll and send, over the desktop program's loopback
// endpoint.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "cli.hpp"
#include "orvane/base/text.hpp"
#include "orvane/http/client.hpp"

namespace orvane::cli {

namespace {

constexpr std::int64_t kConnectMs = 5000;

// One request of a feed command: no body, the command's read limit, no overall limit.
http::Request feed_request(std::string method, std::string url, std::int64_t read_ms) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connect_timeout_ms = kConnectMs;
  r.stall_ms = read_ms;
  r.protocols = "http,https";
  if (r.method == "POST") r.body = std::string();
  return r;
}

std::string status_error(const std::string& url, long status) {
  return url + ": status code " + std::to_string(status);
}

std::optional<std::string> app_url(std::string_view command) {
  auto url = read_connection_file();
  if (!url) {
    err("orvane " + std::string(command) +
        ": the Orvane app isn't running (no connection file found).\nStart Orvane, then run "
        "this again.\n");
  }
  return url;
}

void print_line(std::string_view line) {
  out(line);
  out("\n");
  flush_out();
}

}  // namespace

int watch_main(const Words& words) {
  std::string name;
  if (words.empty()) {
  } else if (words.size() == 1 && words[0].rfind("--name=", 0) == 0) {
    name = words[0].substr(7);
  } else if (words.size() == 2 && words[0] == "--name") {
    name = words[1];
  } else {
    err("orvane watch: unexpected arguments: " + joined(words) + "\n");
    err("usage: orvane watch [--name <name>]\n");
    return 1;
  }
  auto url = app_url("watch");
  if (!url) return 1;
  const std::string target = *url + "/watch?name=" + encode_query_value(name);
  auto request = feed_request("GET", target, 75000);

  std::string buffer;
  bool connected = false;
  long refused = 0;
  std::optional<int> outcome;
  auto idle_from = std::chrono::steady_clock::now();
  auto line_of = [&](std::string_view raw) -> bool {
    if (std::chrono::steady_clock::now() - idle_from > std::chrono::seconds(1799)) {
      err("orvane watch: no captures for 30 minutes. Stopping the watch.\n");
      outcome = 0;
      return false;
    }
    if (!base::utf8_valid(raw)) {
      err("orvane watch: lost the Orvane app (stream did not contain valid UTF-8).\n");
      outcome = 1;
      return false;
    }
    const std::string_view line = trim_end(raw);
    if (line.size() >= 8 && line.rfind("CAPTURE ", 0) == 0) {
      print_line(line);
      idle_from = std::chrono::steady_clock::now();
    } else if (line.size() >= 5 && line.rfind("READY", 0) == 0) {
      err("orvane watch: connected as " + debug_quote(name) + ". Annotate and press \"Send to " +
          name + "\" in the Captures panel.\n");
    }
    return true;
  };
  request.on_body = [&](long status, std::string_view piece) {
    if (status >= 400) {
      refused = status;
      return false;
    }
    connected = true;
    buffer.append(piece);
    std::size_t from = 0;
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', from)) {
      if (!line_of(std::string_view(buffer).substr(from, nl + 1 - from))) return false;
      from = nl + 1;
    }
    buffer.erase(0, from);
    return true;
  };
  auto reply = http::perform(request);
  if (outcome) return *outcome;
  if (reply.ok() && !refused && reply->status >= 400) refused = reply->status;
  if (refused != 0 || (!reply.ok() && !connected)) {
    err("orvane watch: can't reach the Orvane app at " + *url + " (" +
        (refused != 0 ? status_error(target, refused) : reply.error_text()) +
        ").\nIs the app running?\n");
    return 1;
  }
  if (!reply.ok()) {
    err("orvane watch: lost the Orvane app (" + reply.error_text() + ").\n");
    return 1;
  }
  if (!buffer.empty()) {
    if (!line_of(buffer)) return *outcome;
  }
  err("orvane watch: the Orvane app closed the stream.\n");
  return 0;
}

int poll_main(const Words& words) {
  enum class Mode { open, fetch, stop, unexpected } mode = Mode::unexpected;
  std::string value;  // the name, or the session id
  bool has_id = false;
  if (words.empty()) {
    mode = Mode::open;
  } else if (words.size() == 1) {
    const std::string& w = words[0];
    if (w.rfind("--name=", 0) == 0 && w.size() > 6) {
      mode = Mode::open;
      value = w.substr(7);
    } else if (w == "stop") {
      mode = Mode::stop;
    } else if (w.empty()) {
      mode = Mode::fetch;
    } else if (w[0] == '-') {
      mode = Mode::unexpected;
    } else {
      mode = Mode::fetch;
      value = w;
    }
  } else if (words.size() == 2) {
    if (words[0] == "stop" && (words[1].empty() || words[1][0] != '-')) {
      mode = Mode::stop;
      value = words[1];
      has_id = true;
    } else if (words[0] == "--name") {
      mode = Mode::open;
      value = words[1];
    }
  }
  if (mode == Mode::unexpected) {
    err("orvane poll: unexpected arguments: " + joined(words) + "\n");
    err("usage: orvane poll [--name <name>] | <session-id> | stop [<session-id>]\n");
    return 1;
  }
  auto url = app_url("poll");
  if (!url) return 1;
  auto cant_reach = [&](const std::string& error) {
    err("orvane poll: can't reach the Orvane app at " + *url + " (" + error +
        "). Is the app running?\n");
    return 1;
  };
  auto unreadable = [&](const std::string& error) {
    err("orvane poll: couldn't read the app's response (" + error + ").\n");
    return 1;
  };
  constexpr std::int64_t kReadMs = 15000;
  if (mode == Mode::open) {
    const std::string target = *url + "/poll?name=" + encode_query_value(value);
    auto reply = http::perform(feed_request("POST", target, kReadMs));
    if (!reply.ok()) return cant_reach(reply.error_text());
    if (reply->status >= 400) return cant_reach(status_error(target, reply->status));
    if (!base::utf8_valid(reply->body)) return unreadable("stream did not contain valid UTF-8");
    const std::string id(trim(reply->body));
    if (id.empty()) {
      err("orvane poll: the app returned an empty session id.\n");
      return 1;
    }
    print_line(id);
    err("orvane poll: session " + id + " open. Fetch queued captures with `orvane poll " + id +
        "`; stop with `orvane poll stop " + id + "`.\n");
    return 0;
  }
  if (mode == Mode::fetch) {
    const std::string target = *url + "/poll?session=" + encode_query_value(value);
    auto reply = http::perform(feed_request("GET", target, kReadMs));
    if (!reply.ok()) return cant_reach(reply.error_text());
    if (reply->status == 404) {
      err("orvane poll: session " + debug_quote(value) +
          " is unknown or expired. Open a new one with `orvane poll`.\n");
      return 1;
    }
    if (reply->status >= 400) return cant_reach(status_error(target, reply->status));
    if (!base::utf8_valid(reply->body)) return unreadable("stream did not contain valid UTF-8");
    const std::string_view lines = trim_end(reply->body);
    if (!lines.empty()) print_line(lines);
    return 0;
  }
  const std::string target =
      *url + "/poll/stop" + (has_id ? "?session=" + encode_query_value(value) : std::string());
  auto reply = http::perform(feed_request("POST", target, kReadMs));
  if (!reply.ok()) return cant_reach(reply.error_text());
  if (reply->status >= 400) return cant_reach(status_error(target, reply->status));
  const std::string text(base::utf8_valid(reply->body) ? trim(reply->body) : std::string_view());
  err(text.empty() ? std::string("orvane poll: stopped.\n") : "orvane poll: " + text + "\n");
  return 0;
}

int send_main(const Words& words) {
  std::optional<std::pair<std::string, std::string>> offer;  // path, device
  if (words.size() == 3) {
    if (words[1] == "--to" && words[0].rfind("--", 0) != 0) {
      offer.emplace(words[0], words[2]);
    } else if (words[0] == "--to" && words[2].rfind("--", 0) != 0) {
      offer.emplace(words[2], words[1]);
    }
  }
  if (!words.empty() && !offer) {
    err("usage: orvane send <path> --to <device>   |   orvane send\n");
    return 1;
  }
  auto url = app_url("send");
  if (!url) return 1;
  auto cant_reach = [&](const std::string& error) {
    err("orvane send: can't reach the Orvane app at " + *url + " (" + error + ").\n");
    return 1;
  };
  constexpr std::int64_t kReadMs = 600000;
  if (!offer) {
    const std::string target = *url + "/send";
    auto reply = http::perform(feed_request("GET", target, kReadMs));
    if (!reply.ok()) return cant_reach(reply.error_text());
    if (reply->status >= 400) return cant_reach(status_error(target, reply->status));
    const std::string text(base::utf8_valid(reply->body) ? trim(reply->body) : std::string_view());
    if (text.empty()) {
      err("orvane send: no connected device allows transfers.\n");
      return 0;
    }
    std::size_t from = 0;
    while (from <= text.size()) {
      auto nl = text.find('\n', from);
      std::string_view line =
          std::string_view(text).substr(from, nl == std::string::npos ? text.npos : nl - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto tab = line.find('\t'); tab != std::string_view::npos) {
        out(line.substr(tab + 1));
        out("\n");
      }
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
    flush_out();
    return 0;
  }
  const auto& [path, device] = *offer;
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec) {
    err("orvane send: " + path + ": " + ec.message() + "\n");
    return 1;
  }
  const std::string target = *url + "/send?to=" + encode_query_value(device) +
                             "&path=" + encode_query_value(base::utf8_lossy(canonical.string()));
  auto reply = http::perform(feed_request("POST", target, kReadMs));
  if (!reply.ok()) return cant_reach(reply.error_text());
  if (reply->status >= 400) {
    const std::string text(base::utf8_valid(reply->body) ? trim(reply->body) : std::string_view());
    err("orvane send: " + text + "\n");
    return 1;
  }
  err("orvane send: offered to " + device + "; it moves when they accept.\n");
  return 0;
}

}  // namespace orvane::cli
