// A page of the built front end in headless chromium: the build output served on 127.0.0.1
// with one page's text given by the test (a stand-in bridge and a driver script put into it),
// and the document as chromium left it after running the page for a while.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/testkit/devtools_pipe.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::testkit {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `page` with `inserted` placed right after its "<head>" (empty when the page has none).
inline std::string with_head_script(std::string page, const std::string& inserted) {
  const auto head = page.find("<head>");
  if (head == std::string::npos) return {};
  page.insert(head + 6, inserted);
  return page;
}

// Serves `dist` on a free port of 127.0.0.1, answering `page_path` ("/capture.html") with
// `page`, and each path of `more` with its text. Paths that leave the folder, or name nothing
// in it, answer 404. Each connection is served on its own and answered only once its request
// has come, however long chromium takes to send it: on a loaded machine it opens a connection
// seconds before it asks on it, and an answer given before the request would be taken as the
// answer to it (a page whose script "was not found" never starts). `kPausePath` answers
// nothing a few milliseconds later: a page driver that looks for a change again after asking
// for it lets real time pass while headless chromium's virtual clock stands still (it waits
// for the page's requests), so that what the page learns only from a drawn frame (what is in
// view) comes in however busy the machine.
class PageServer {
 public:
  static constexpr const char* kPausePath = "/.pause";

  PageServer(std::filesystem::path dist, std::string page_path, std::string page,
             std::vector<std::pair<std::string, std::string>> more = {})
      : dist_(std::move(dist)), pages_(std::move(more)) {
    pages_.emplace(pages_.begin(), std::move(page_path), std::move(page));
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The address of the first page.
  std::string url() const { return listener_.url(pages_.front().first); }

 private:
  static std::string content_type(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
  }

  void serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd q{c, POLLIN, 0};
      const int ready = ::poll(&q, 1, 100);
      if (listener_.stopping()) return;
      if (ready < 0) return;
      if (ready == 0) continue;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;  // the peer closed it without asking (a connection it did not need)
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    if (request.rfind("GET ", 0) == 0) {
      const auto end = request.find(' ', 4);
      path = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
      path = path.substr(0, path.find_first_of("?#"));
    }
    std::string body;
    std::string type;
    bool found = false;
    if (path == kPausePath) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      type = "text/plain";
      found = true;
    }
    for (const auto& [page_path, page] : pages_) {
      if (path != page_path) continue;
      body = page;
      type = content_type(page_path);
      found = true;
      break;
    }
    if (!found && path.size() > 1 && path.find("..") == std::string::npos) {
      const std::filesystem::path file = dist_ / path.substr(1);
      std::error_code ec;
      if (std::filesystem::is_regular_file(file, ec)) {
        body = read_whole_file(file);
        type = content_type(file);
        found = true;
      }
    }
    write_all(c, found ? "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body
                       : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
  }

  std::filesystem::path dist_;
  std::vector<std::pair<std::string, std::string>> pages_;
  // Last: its thread runs until the listener is destroyed, first of the members.
  LoopbackListener listener_{[this](int c) { serve(c); }, LoopbackListener::Turns::kSideBySide};
};

// How long one run of a page may take in real time: chromium starting, the page loading and,
// for a run that waits for the page to get somewhere, the page getting there.
inline constexpr std::chrono::seconds kPagePatience{120};

// The document of `url` after headless chromium ran it for `budget_ms` of virtual time in a
// window of `window_size` ("width,height"), with a profile in a temporary folder; empty when
// chromium gave nothing. `flags` are further switches of chromium's, separated by spaces.
//
// Virtual time stands still while the page fetches, and while it is busy; when it is idle,
// it leaps to the page's next timer. So a page that waits for what comes in real time (its
// scripts from the server, a frame drawn, a worker) burns through its budget in a few polls of
// 20 ms when the machine is loaded: the budget alone says nothing of whether the page got
// anywhere. With `until`, a JavaScript condition (the page's driver has finished, say), a page
// whose budget ran out before it holds gets more virtual time, a little at a time, until it
// holds or kPagePatience of real time has passed (then it is said, and the document is
// dumped as it is, for the test to give its verdict on a page that never got there).
inline std::string dump_page_dom(const std::string& url, int budget_ms = 5000,
                                 const std::string& window_size = "1280,900",
                                 const std::string& flags = "", const std::string& until = "") {
  using Clock = DevtoolsPipe::Clock;
  // A chromium that gives no document did not run the page (it failed to start or crashed,
  // as a loaded machine sometimes makes it): that is said, with the end of what chromium
  // wrote on its error output, and the page runs once more in a fresh profile. A document,
  // whatever it holds, is the page's result and is never run again.
  constexpr int kTries = 2;
  for (int attempt = 1;; ++attempt) {
    TempDir dir("orvane-page");
    const std::filesystem::path errors = dir.path() / "chromium-errors.txt";
    std::vector<std::string> argv = {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu"};
    std::istringstream more(flags);
    for (std::string f; more >> f;) argv.push_back(f);
    for (std::string f : {std::string("--no-first-run"), "--window-size=" + window_size,
                          "--user-data-dir=" + (dir.path() / "profile").string(),
                          std::string("--remote-debugging-pipe"), std::string("about:blank")})
      argv.push_back(std::move(f));
    const auto began = Clock::now();
    const auto deadline = began + kPagePatience;
    const auto answers_by = deadline + std::chrono::seconds(30);  // to what is asked by then
    std::string dom;
    std::string why;
    {
      DevtoolsPipe chromium(std::move(argv), errors);
      const auto failed = [&](const std::string& what) {
        why = what + ": " + chromium.error();
        return std::string();
      };
      dom = [&]() -> std::string {
        if (!chromium.running()) return failed("chromium did not start");
        // The tab chromium opens on "about:blank" (a tab made anew gets another viewport).
        chromium.send("Target.setDiscoverTargets", {{"discover", true}});
        const auto tab = chromium.event("Target.targetCreated", deadline, [](const json::Value& e) {
          return e["params"]["targetInfo"]["type"] == "page";
        });
        if (!tab) return failed("no page");
        const auto attached = chromium.call(
            "Target.attachToTarget",
            {{"targetId", (*tab)["params"]["targetInfo"]["targetId"]}, {"flatten", true}}, "",
            answers_by);
        if (!attached) return failed("no page");
        const std::string session = (*attached)["sessionId"].get<std::string>();
        const auto on_page = [&](const json::Value& e) { return e["sessionId"] == session; };
        // In front, as the tab chromium's own --dump-dom makes: focus() moves the focus.
        if (!chromium.call("Page.bringToFront", json::Value::object(), session, answers_by) ||
            !chromium.call("Page.enable", json::Value::object(), session, answers_by) ||
            !chromium.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session,
                           answers_by))
          return failed("no page");
        const auto navigated = chromium.call("Page.navigate", {{"url", url}}, session, answers_by);
        if (!navigated) return failed("no navigation");
        // The load of this document (not of the blank one before it).
        const json::Value loader = (*navigated)["loaderId"];
        if (!chromium.event("Page.lifecycleEvent", deadline, [&](const json::Value& e) {
              return on_page(e) && e["params"]["name"] == "load" &&
                     e["params"]["loaderId"] == loader;
            }))
          return failed("the page did not load");
        // The page's time from its load on, as chromium's --virtual-time-budget gives it;
        // what it gets more goes no faster than real time, so that its timers do not run
        // ahead of what it waits for.
        constexpr int kMore = 250;
        // When the page's clock last moved: a budget that never runs out is a fetch the page
        // holds open, which a page stuck in its own steps is not.
        auto moved = Clock::now();
        for (bool first = true;; first = false) {
          if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(kMore));
          if (!chromium.call("Emulation.setVirtualTimePolicy",
                             {{"budget", first ? budget_ms : kMore},
                              {"maxVirtualTimeTaskStarvationCount", 9999},
                              {"policy", "pauseIfNetworkFetchesPending"}},
                             session, answers_by))
            return failed("no virtual time");
          // (None before the deadline: the page's fetches held its clock all along.)
          const bool spent =
              chromium.event("Emulation.virtualTimeBudgetExpired", deadline, on_page).has_value();
          if (!chromium.running()) return failed("chromium ended");
          if (spent) moved = Clock::now();
          if (spent && until.empty()) break;
          if (spent) {
            const auto holds =
                chromium.call("Runtime.evaluate",
                              {{"expression", "Boolean(" + until + ")"}, {"returnByValue", true}},
                              session, answers_by);
            if (!holds) return failed("the page's condition was not read");
            if (holds->contains("exceptionDetails")) {
              std::fprintf(stderr, "%s: the condition `%s` threw: %s\n", url.c_str(), until.c_str(),
                           json::write((*holds)["exceptionDetails"]).c_str());
              break;
            }
            if ((*holds)["result"]["value"] == true) break;
          }
          if (Clock::now() >= deadline) {
            const auto still =
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - moved).count();
            std::fprintf(stderr,
                         "%s: after %lld s the page %s (its clock last moved %lld s before, "
                         "standing still while a fetch of its is open); its document is read as "
                         "it is\n",
                         url.c_str(), static_cast<long long>(kPagePatience.count()),
                         until.empty() ? "had not spent its virtual time"
                                       : ("still did not hold `" + until + "`").c_str(),
                         static_cast<long long>(still));
            break;
          }
        }
        const auto dumped = chromium.call(
            "Runtime.evaluate",
            {{"expression",
              "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) + "
              "'\\n' : '') + document.documentElement.outerHTML"},
             {"returnByValue", true}},
            session, answers_by);
        if (!dumped || !(*dumped)["result"]["value"].is_string())
          return failed("the document was not read");
        return (*dumped)["result"]["value"].get<std::string>() + "\n";
      }();
    }
    if (!dom.empty() || attempt == kTries) return dom;
    std::string said = read_whole_file(errors);
    if (said.size() > 2000) said = "..." + said.substr(said.size() - 2000);
    std::fprintf(
        stderr,
        "chromium gave no document of %s (%s, after %lld s); it said:\n%s\nrunning it "
        "again\n",
        url.c_str(), why.c_str(),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count()),
        said.c_str());
  }
}

}  // namespace orvane::testkit
