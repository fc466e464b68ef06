#include <gtest/gtest.h>

#include <chrono>

#include "orvane/testkit/wait.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "runtime/runtime.hpp"
#include "surface/layers.hpp"
#include "surface/lifecycle.hpp"

namespace orvane::surface {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;
using shell::PageLoad;

constexpr const char* kOrigin = "orvane://localhost";
constexpr const char* kPageUrl = "orvane://localhost/crop.html";

struct LifecycleRig {
  explicit LifecycleRig(std::chrono::milliseconds timeout = 20s) {
    SurfacesConfig c;
    c.shell = memory;
    c.origin = kOrigin;
    c.runtime = runtime;
    c.layers = std::make_shared<SurfaceLayerRegistry>(std::make_shared<platform::MemorySurfaceStacking>());
    c.readiness_timeout = timeout;
    surfaces = std::make_shared<Surfaces>(std::move(c));
  }
  std::shared_ptr<shell::MemoryWindow> open(const std::string& label = "crop:display:1") {
    auto o = surfaces->create_surface_webview(label, "crop.html");
    auto built = surfaces->begin_webview_creation(o);
    EXPECT_TRUE(built.ok());
    return memory->memory_window(label);
  }
  // The document loads to its end.
  void load(shell::MemoryWindow& w, const std::string& url = kPageUrl) {
    EXPECT_TRUE(w.navigate(url));
    w.page_load(url, PageLoad::started);
    w.page_load(url, PageLoad::finished);
  }
  std::uint64_t generation(const std::string& label = "crop:display:1") {
    auto r = surfaces->record_of(label);
    std::lock_guard lock(r->mu);
    return r->generation;
  }
  bool failed(const std::string& label = "crop:display:1") {
    auto r = surfaces->record_of(label);
    std::lock_guard lock(r->mu);
    return r->failed;
  }
  std::shared_ptr<shell::MemoryShell> memory = std::make_shared<shell::MemoryShell>();
  std::shared_ptr<runtime::Runtime> runtime = runtime::Runtime::start(1);
  std::shared_ptr<Surfaces> surfaces;
};

TEST(SurfaceLifecycle, AWindowShowsOnlyOnceItsCurrentDocumentAnsweredReady) {
  LifecycleRig rig;
  auto w = rig.open();
  const auto& o = w->options();
  EXPECT_FALSE(o.visible);
  EXPECT_TRUE(o.transparent && o.always_on_top && !o.decorations && !o.resizable);
  ASSERT_FALSE(o.init_scripts.empty());
  EXPECT_EQ(o.init_scripts.back(), readiness_script());

  rig.surfaces->show_surface_when_ready(*w, SurfaceShow::quiet);
  rig.load(*w);
  EXPECT_FALSE(w->is_visible());
  const auto gen = rig.generation();
  // The check evaluated in the page names the page and the generation.
  ASSERT_FALSE(w->scripts().empty());
  EXPECT_EQ(w->scripts().back(), verification_script("crop.html", gen));

  rig.surfaces->mark_surface_ready("crop:display:1", gen + 1000);  // not this document
  EXPECT_FALSE(w->is_visible());
  rig.surfaces->mark_surface_ready("crop:display:1", gen);
  EXPECT_TRUE(w->is_visible());

  // A reload starts a new document: hidden until it answers with its own generation.
  w->page_load(kPageUrl, PageLoad::started);
  EXPECT_FALSE(w->is_visible());
  w->page_load(kPageUrl, PageLoad::started);  // a second start without a finish
  const auto reloaded = rig.generation();
  EXPECT_GT(reloaded, gen);
  w->page_load(kPageUrl, PageLoad::finished);
  EXPECT_EQ(rig.generation(), reloaded);
  rig.surfaces->mark_surface_ready("crop:display:1", gen);
  EXPECT_FALSE(w->is_visible());
  rig.surfaces->mark_surface_ready("crop:display:1", reloaded);
  EXPECT_TRUE(w->is_visible());

  // The creator hides it: a ready answer no longer shows it.
  rig.surfaces->track_surface_window(*w);
  EXPECT_FALSE(w->is_visible());
}

// Whoever has something to tell a page waits for it to start: from before its window is
// made, through a document that is still loading, to the page's ready answer.
TEST(SurfaceLifecycle, AWaitForAPagesStartIsAnsweredWhenItStarts) {
  LifecycleRig rig;
  auto before_window = rig.surfaces->when_page_started("crop:display:1");
  auto w = rig.open();
  rig.load(*w);
  auto while_loading = rig.surfaces->when_page_started("crop:display:1");
  auto elsewhere = rig.surfaces->when_page_started("crop:display:2");
  EXPECT_FALSE(before_window->answer() || while_loading->answer());
  rig.surfaces->mark_surface_ready("crop:display:1", rig.generation());
  EXPECT_EQ(before_window->answer(), std::optional<bool>(true));
  EXPECT_EQ(while_loading->answer(), std::optional<bool>(true));
  EXPECT_FALSE(elsewhere->answer());
  EXPECT_EQ(rig.surfaces->when_page_started("crop:display:1")->answer(), std::optional<bool>(true));
  // A new document of the window starts again.
  rig.load(*w);
  auto again = rig.surfaces->when_page_started("crop:display:1");
  EXPECT_FALSE(again->answer());
  rig.surfaces->mark_surface_ready("crop:display:1", rig.generation());
  EXPECT_EQ(again->answer(), std::optional<bool>(true));
}

TEST(SurfaceLifecycle, FailedForeignAndUnverifiablePagesStayHidden) {
  struct Case {
    const char* what;
    std::function<void(LifecycleRig&, shell::MemoryWindow&)> spoil;
  };
  const Case cases[] = {
      {"a script failed", [](LifecycleRig& r, shell::MemoryWindow&) {
         r.surfaces->mark_surface_failed("crop:display:1", LoadFailure::script);
       }},
      {"the browser's error document", [](LifecycleRig&, shell::MemoryWindow& w) {
         w.page_load(kPageUrl, PageLoad::failed);
       }},
      {"a foreign document loaded", [](LifecycleRig&, shell::MemoryWindow& w) {
         w.page_load("http://127.0.0.1:9/crop.html", PageLoad::started);
       }},
      {"the answer came from elsewhere", [](LifecycleRig&, shell::MemoryWindow& w) {
         w.set_current_url("http://127.0.0.1:9/crop.html");
       }},
  };
  for (const auto& c : cases) {
    LifecycleRig rig;
    auto w = rig.open();
    rig.surfaces->show_surface_when_ready(*w, SurfaceShow::reported);
    rig.load(*w);
    const auto gen = rig.generation();
    auto started = rig.surfaces->when_page_started("crop:display:1");
    c.spoil(rig, *w);
    rig.surfaces->mark_surface_ready("crop:display:1", gen);
    EXPECT_FALSE(w->is_visible()) << c.what;
    EXPECT_TRUE(rig.failed()) << c.what;
    EXPECT_EQ(started->answer(), std::optional<bool>(false)) << c.what;
  }

  LifecycleRig rig;
  auto w = rig.open();
  w->eval_fails = true;
  rig.load(*w);
  EXPECT_TRUE(rig.failed());
}

TEST(SurfaceLifecycle, TheNavigationGuardKeepsTheWindowOnItsOwnDocument) {
  LifecycleRig rig;
  auto w = rig.open();
  rig.surfaces->show_surface_when_ready(*w, SurfaceShow::quiet);
  rig.load(*w);
  rig.surfaces->mark_surface_ready("crop:display:1", rig.generation());
  ASSERT_TRUE(w->is_visible());
  for (const char* refused :
       {"orvane://localhost/hud.html", "orvane://localhost/crop.html?x=1",
        "http://localhost/crop.html", "orvane://other/crop.html",
        "orvane://user@localhost/crop.html"}) {
    EXPECT_FALSE(w->navigate(refused)) << refused;
  }
  EXPECT_TRUE(w->is_visible());
  // A fragment move stays inside the ready document.
  const auto gen = rig.generation();
  EXPECT_TRUE(w->navigate(std::string(kPageUrl) + "#panel"));
  EXPECT_EQ(rig.generation(), gen);
  EXPECT_TRUE(w->is_visible());
  // The same address again starts a new document.
  EXPECT_TRUE(w->navigate(kPageUrl));
  EXPECT_GT(rig.generation(), gen);
  EXPECT_FALSE(w->is_visible());
}

TEST(SurfaceLifecycle, APageThatNeverAnswersFailsWhenItsTimeOutEnds) {
  LifecycleRig rig(50ms);
  auto w = rig.open();
  rig.surfaces->show_surface_when_ready(*w, SurfaceShow::quiet);
  rig.load(*w);
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        rig.memory->run_pending();
        return rig.failed();
      },
      10s, 10ms));
  rig.surfaces->mark_surface_ready("crop:display:1", rig.generation());
  EXPECT_FALSE(w->is_visible());
}

TEST(SurfaceLifecycle, AWindowMadeAgainKeepsItsNewRecordWhenTheOldOneGoes) {
  LifecycleRig rig;
  auto first = rig.open();
  auto old_record = rig.surfaces->record_of("crop:display:1");
  (void)rig.surfaces->create_surface_webview("crop:display:1", "crop.html");
  auto fresh = rig.surfaces->record_of("crop:display:1");
  ASSERT_NE(fresh, old_record);
  (void)first->close();
  EXPECT_EQ(rig.surfaces->record_of("crop:display:1"), fresh);

  auto second = rig.open();
  (void)second->close();
  EXPECT_EQ(rig.surfaces->record_of("crop:display:1"), nullptr);
}

TEST(SurfaceLifecycle, SameAppDocumentComparesEverythingButTheFragment) {
  struct Case {
    const char* url;
    bool same;
  };
  const Case cases[] = {
      {"orvane://localhost/crop.html", true},
      {"orvane://localhost/crop.html#a", true},
      {"ORVANE://LOCALHOST/crop.html", true},
      {"orvane://localhost/crop.html?", false},
      {"orvane://localhost/hud.html", false},
      {"orvane://localhost:1/crop.html", false},
      {"orvane://a:b@localhost/crop.html", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_app_document(kPageUrl, c.url), c.same) << c.url;
  EXPECT_TRUE(same_app_document("http://h/p", "http://h:80/p"));
}

}  // namespace
}  // namespace orvane::surface
