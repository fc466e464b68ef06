// The library, clipboard, naming and submission commands as a page calls them, over a real
// library in a temporary folder and the in-memory clipboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "capture_take/bodies.hpp"
#include "capture_take/clipboard.hpp"
#include "capture_take/finish.hpp"
#include "capture_take/library.hpp"
#include "capture_take/naming_commands.hpp"
#include "capture_take/submission.hpp"
#include "capture_take/text_boxes.hpp"
#include "captures/save.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "cloud/answers.hpp"
#include "access/gates.hpp"
#include "hub/test_support.hpp"
#include "server/session/transfers.hpp"
#include "wiring/slots.hpp"
#include "mcp/poll.hpp"
#include "mcp/watch.hpp"
#include "platform/local_input/clipboard.hpp"

namespace orvane::capture_take {
namespace {

using captures::testing::open_store;
using captures::testing::still;
using captures::testing::utc;

struct Library {
  Library() : store(open_store(tmp.path())) {}
  std::string add(int minute) {
    auto saved = captures::save_new_capture(store, still(utc(2026, 12, 17, 10, minute, 0), minute),
                                            std::nullopt);
    EXPECT_TRUE(saved.ok()) << saved.error_text();
    return saved.ok() ? saved->id : std::string();
  }
  std::vector<std::string> live_ids() {
    std::vector<std::string> out;
    auto listed = captures::list_captures(store);
    EXPECT_TRUE(listed.ok());
    if (listed.ok()) {
      for (const auto& r : *listed) out.push_back(r.id);
    }
    return out;
  }
  captures::testing::TempDir tmp;
  captures::CaptureStore store;
  int pushes = 0;
  PushHud push = [this] { ++pushes; };
};

std::string clip(platform::SystemClipboard& c, const std::string& target) {
  return c.read(target).value_or("<none>");
}

TEST(CaptureClipboard, FilesGoAsOneAbsoluteListAndTextsAlone) {
  platform::MemorySystemClipboard c;
  EXPECT_EQ(copy_file_to_clipboard(&c, {}).error_text(), "nothing selected");
  EXPECT_FALSE(c.targets().has_value() && !c.targets()->empty());

  ASSERT_TRUE(copy_file_to_clipboard(&c, {"/tmp/a b.png", "rel/c.png"}).ok());
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(clip(c, "text/uri-list"),
            "file:///tmp/a%20b.png\r\nfile://" + cwd + "/rel/c.png\r\n");
  EXPECT_EQ(clip(c, "x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b.png\nfile://" + cwd + "/rel/c.png");
  EXPECT_EQ(c.targets()->size(), 2u);

  ASSERT_TRUE(write_clipboard_text(&c, "").ok());
  EXPECT_EQ(clip(c, "UTF8_STRING"), "");
  EXPECT_EQ(c.read("text/uri-list"), std::nullopt);
  ASSERT_TRUE(write_clipboard_text(&c, "ok \xF0\x9F\x98\x80").ok());
  EXPECT_EQ(clip(c, "text/plain;charset=utf-8"), "ok \xF0\x9F\x98\x80");

  EXPECT_EQ(write_clipboard_text(nullptr, "x").error_text(), "could not open the clipboard");
}

// One still capture goes on the clipboard as its file and as its picture; several captures,
// or a recording, as their files only. The picture is read when it is asked for.
TEST(CaptureClipboard, OneStillOffersItsPictureBesideItsFile) {
  Library lib;
  const std::string a = lib.add(1), b = lib.add(2);
  auto still_a = captures::get_capture(lib.store, a);
  ASSERT_TRUE(still_a.ok()) << still_a.error_text();
  captures::CaptureRecord clip_record = *still_a;
  clip_record.media_type = captures::MediaType::video;
  clip_record.path = (std::filesystem::path(still_a->path).parent_path() / "clip.mp4").string();
  const std::vector<std::string> files = {"text/uri-list", "x-special/gnome-copied-files"};
  const std::vector<std::string> with_png = {"text/uri-list", "x-special/gnome-copied-files",
                                             "image/png"};
  struct Case {
    const char* what;
    std::function<bool(platform::SystemClipboard&)> copy;
    std::vector<std::string> targets;
    std::string file;  // a file the list names
  };
  const auto ok_of = [](const auto& answer) { return answer.ok(); };
  const std::vector<Case> cases = {
      {"the HUD's copy of one still",
       [&](auto& c) { return ok_of(copy_captures(lib.store, &c, {a}, lib.push)); }, with_png,
       a + ".png"},
      {"one still's own copy", [&](auto& c) { return copy_records_to_clipboard(&c, {*still_a}).ok(); },
       with_png, a + ".png"},
      {"two stills", [&](auto& c) { return ok_of(copy_captures(lib.store, &c, {a, b}, lib.push)); },
       files, b + ".png"},
      {"a recording", [&](auto& c) { return copy_records_to_clipboard(&c, {clip_record}).ok(); },
       files, "clip.mp4"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    platform::MemorySystemClipboard c;
    ASSERT_TRUE(k.copy(c));
    EXPECT_EQ(c.targets(), k.targets);
    EXPECT_NE(clip(c, "text/uri-list").find(k.file), std::string::npos);
    if (k.targets.size() == 3) {
      EXPECT_EQ(clip(c, "image/png"), captures::testing::read_text(still_a->path));
    } else {
      EXPECT_EQ(c.read("image/png"), std::nullopt);
    }
  }
  // A picture gone before it is pasted gives nothing for the picture; the file list stays.
  platform::MemorySystemClipboard c;
  ASSERT_TRUE(copy_records_to_clipboard(&c, {*still_a}).ok());
  std::filesystem::remove(still_a->path);
  EXPECT_EQ(c.read("image/png"), std::nullopt);
  EXPECT_NE(clip(c, "text/uri-list").find(a + ".png"), std::string::npos);
}

// A plain upload's link: the public address first, then the share address; an answer with
// neither is a failure that says so, not an empty link.
TEST(LibraryCommands, APlainUploadLinksThePublicAddressElseTheShareOneElseSaysThereIsNone) {
  struct Case {
    std::optional<std::string> public_url, share_url;
    const char* answer;
  };
  const Case cases[] = {
      {"https://c.example/f/1", "https://c.example/s/1", "https://c.example/f/1"},
      {std::nullopt, "https://c.example/s/1", "https://c.example/s/1"},
      {std::nullopt, std::nullopt, "upload succeeded but the cloud returned no URL"},
  };
  for (const auto& c : cases) {
    cloud::CompleteUploadResponse complete;
    complete.file.public_url = c.public_url;
    complete.share_url = c.share_url;
    const auto link = plain_upload_link(complete);
    EXPECT_EQ(link.ok() ? *link : link.error_text(), c.answer);
  }
}

TEST(LibraryCommands, CopySendDeleteArchiveAndUploadAnswerAsThePageExpects) {
  Library lib;
  platform::MemorySystemClipboard c;
  const std::string a = lib.add(1), b = lib.add(2), d = lib.add(3);

  for (auto* run : {+[](Library& l, platform::MemorySystemClipboard& c) {
                      return copy_captures(l.store, &c, {}, l.push);
                    },
                    +[](Library& l, platform::MemorySystemClipboard& c) {
                      return upload_captures(l.store, &c, std::nullopt, {}, UploadKind::plain);
                    }}) {
    EXPECT_EQ(run(lib, c).error_text(), "nothing selected");
  }

  auto copied = copy_captures(lib.store, &c, {b, a}, lib.push);
  ASSERT_TRUE(copied.ok()) << copied.error_text();
  EXPECT_EQ(copied->size(), 3u);
  EXPECT_EQ(lib.pushes, 1);
  EXPECT_NE(clip(c, "text/uri-list").find(b + ".png"), std::string::npos);

  // Uploads: signed out, or credentials that do not read; the clipboard stays.
  EXPECT_EQ(upload_captures(lib.store, &c, std::nullopt, {a, b}, UploadKind::plain).error_text(),
            "not signed in to Orvane Cloud");
  EXPECT_EQ(upload_captures(lib.store, &c, "{}", {a}, UploadKind::encrypted).error_text(),
            "not signed in to Orvane Cloud");
  EXPECT_NE(clip(c, "text/uri-list").find(b + ".png"), std::string::npos);

  // Archive stops at the first unknown id, without a push.
  auto archived = archive_captures(lib.store, {a, "capture-20261217-100000-000-nope", d}, lib.push);
  EXPECT_EQ(archived.error_text(), "no such capture: capture-20261217-100000-000-nope");
  EXPECT_EQ(lib.pushes, 1);
  EXPECT_EQ(lib.live_ids(), (std::vector<std::string>{d, b}));

  // Delete goes on past a failure and answers the first one; a path-like id is refused.
  auto deleted = delete_captures(lib.store, {"../x", d}, lib.push);
  EXPECT_EQ(deleted.error_text(), "invalid capture id: ../x");
  EXPECT_EQ(lib.pushes, 2);
  EXPECT_EQ(lib.live_ids(), (std::vector<std::string>{b}));
  auto none = archive_captures(lib.store, {}, lib.push);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(lib.pushes, 3);
}

// A capture sent to a device goes to the transfers as its file: a paired computer of the
// desk takes it as "desk-files", any other device as "files"; refusals come back as text.
TEST(LibraryCommands, ACaptureIsOfferedToADeviceOrAComputerOfTheDesk) {
  Library lib;
  const std::string a = lib.add(1);
  auto path = ready_capture_path(lib.store, a);
  ASSERT_TRUE(path.ok()) << path.error_text();
  EXPECT_EQ(std::filesystem::path(*path).filename(), a + ".png");
  EXPECT_EQ(ready_capture_path(lib.store, "../x").error_text(), "invalid capture id: ../x");
  EXPECT_EQ(ready_capture_path(lib.store, "capture-20261217-100000-000-nope").error_text(),
            "no such capture: capture-20261217-100000-000-nope");

  hub::testing::HubHarness harness;
  auto hub = harness.open();
  EXPECT_EQ(send_capture_file(*hub, "phone", *path).error_text(),
            "sending files to devices is not available on this computer");
  std::vector<std::string> offered;
  session::TransferSide side;
  side.send_transfer = [&](hub::Hub&, const std::string& peer, const std::filesystem::path& file,
                           const std::string& consumer) -> Result<std::string> {
    if (peer == "gone") return fail("that device is not connected");
    offered.push_back(peer + " " + file.filename().string() + " " + consumer);
    return "out/" + peer + "/1";
  };
  wiring::ScopedFill<std::function<const session::TransferSide*()>> sides(
      session::slots::transfer_side, [&] { return &side; });
  wiring::ScopedFill<access::slots::PeerCheck> desk(access::slots::is_desk_peer,
                                             [](std::string_view id) { return id == "desk-pc"; });
  EXPECT_EQ(send_capture_file(*hub, "phone", *path).value_or(""), "out/phone/1");
  EXPECT_EQ(send_capture_file(*hub, "desk-pc", *path).value_or(""), "out/desk-pc/1");
  EXPECT_EQ(send_capture_file(*hub, "gone", *path).error_text(), "that device is not connected");
  EXPECT_EQ(offered, (std::vector<std::string>{"phone " + a + ".png files",
                                               "desk-pc " + a + ".png desk-files"}));
}

TEST(LibraryCommands, SendPutsExactlyOneLineIntoEveryFeedAndArchives) {
  Library lib;
  mcp::WatchRegistry watch;
  mcp::PollRegistry poll;
  const std::string a = lib.add(1), b = lib.add(2);

  EXPECT_EQ(send_captures(lib.store, watch, poll, {a}, lib.push).error_text(),
            "no consumer is connected (run `orvane watch` or `orvane poll`)");
  EXPECT_EQ(lib.live_ids().size(), 2u);

  auto [feed, queue] = watch.register_feed("agent");
  const std::string session = poll.open_session("poller");
  bool closed = false;
  ASSERT_TRUE(queue->pop(closed).has_value());  // READY
  auto sent = send_captures(lib.store, watch, poll, {b, a}, lib.push);
  ASSERT_TRUE(sent.ok()) << sent.error_text();
  EXPECT_TRUE(sent->empty());
  EXPECT_EQ(lib.pushes, 1);

  auto line = queue->pop(closed);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("CAPTURE captures=2 dir=\"" + (lib.store.root() / b).string() + "\" dir=\"" +
                            (lib.store.root() / a).string() + "\" ts=",
                        0),
            0u)
      << *line;
  EXPECT_FALSE(queue->pop(closed).has_value());
  auto polled = poll.collect_lines(session);
  ASSERT_TRUE(polled.has_value());
  ASSERT_EQ(polled->size(), 1u);
  EXPECT_EQ((*polled)[0].rfind("CAPTURE captures=2 ", 0), 0u);
  watch.unregister_feed(feed);
}

// A title of any length gives a name the folder takes: cut to its limit with room for the
// extension and a number, and saved there beside one of the same name.
TEST(DownloadFileName, ALongTitleIsCutToTheFileSystemsLimitAndSaves) {
  captures::testing::TempDir folder;
  captures::CaptureRecord record;
  record.path = "/nowhere/20260101-000000-abc.png";
  struct Case {
    std::string title;
    std::string starts;
  };
  const Case cases[] = {
      {"A short title", "A-short-title"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(250, 'y') + " tail", std::string(200, 'y')},
      {std::string(4000, 'z'), std::string(200, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.size());
    record.title = c.title;
    for (int copy = 0; copy < 2; ++copy) {
      const auto name = download_file_name(folder.path(), record);
      const std::string base = name.filename().string();
      EXPECT_LE(base.size(), 255u);
      EXPECT_EQ(base.rfind(c.starts, 0), 0u) << base;
      EXPECT_EQ(name.extension(), ".png");
      EXPECT_NE(base[base.size() - 5], '-') << base;
      std::ofstream(name) << "saved";
      EXPECT_TRUE(std::filesystem::exists(name)) << base;
    }
  }
}

TEST(CodeNodeText, IdsOfAnotherFormAnswerNullAndEmptyTextsToo) {
  const auto read = [](const std::string& w, const std::string& path) -> std::optional<std::string> {
    if (path == "1/2") return w + " text";
    if (path == "9") return std::string();
    return std::nullopt;
  };
  EXPECT_EQ(code_node_texts(read, {"window:+0042#1/2", "window:42", "window:4a#1/2", "window:42#9",
                                   "window:4294967296#1/2", "display:1#1/2"})
                .dump(),
            R"(["window:42 text",null,null,null,null,null])");
}

TEST(NamingCommands, PreviewAndRecords) {
  EXPECT_EQ(preview_capture_naming("{shortid}", std::nullopt, false), json::Value("zivivo"));
  EXPECT_EQ(preview_capture_naming("{window}", std::nullopt, false), json::Value(nullptr));
  EXPECT_EQ(preview_capture_naming("{app} - {window}", "Captures", false),
            json::Value("Orvane - Captures"));
  EXPECT_EQ(preview_capture_naming("{headline}", std::nullopt, true),
            json::Value("Orvane capture settings"));
  EXPECT_EQ(preview_capture_naming("{headline}", std::nullopt, false), json::Value(nullptr));

  const json::Value naming = capture_naming_record("{kind}");
  EXPECT_EQ(naming["template"], "{kind}");
  EXPECT_EQ(naming["presets"]["dateAndTime"], "{kind} {date} at {time}");
  EXPECT_EQ(naming["describes"], false);
  ASSERT_EQ(naming["variables"].size(), 7u);
  EXPECT_EQ(naming["variables"][6]["name"], "shortid");
  const json::Value insight = insight_record(true);
  EXPECT_EQ(insight.dump(),
            R"({"offered":false,"reading":true,"enabled":true,"availability":"noFramework",)"
            R"("acceptsImages":false,"engine":"none"})");
}

TEST(EditSubmissionReader, CasesOfTheRecordRules) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"crop":null,"framing":null,"guess":null})", ""},
      {"[]", ""},
      {R"([null,null,"data:image/png;base64,AA=="])", ""},
      {R"({"crop":{"x":0,"y":0,"width":1,"height":1,"extra":3}})", ""},
      {R"({"framing":{"spec":null}})", ""},
      {R"({"inkScene":{"shapes":[]}})", ""},
      {R"({"Crop":"skipped","burn_mosaics":"skipped"})", ""},
      {R"({"annotations":null})", "invalid type: null, expected a sequence"},
      {R"({"textOff":null})", "invalid type: null, expected a boolean"},
      {R"({"crop":{"x":0,"y":0,"width":1}})", "height"},
      {R"({"framing":{"pointer":null}})", "spec"},
      {R"({"guess":{"off":true,"headline":"h"}})", "summary"},
      {R"({"inkScene":{"clips":{}}})", "shapes"},
      {R"({"inkScene":{"shapes":[],"clips":{"a":[{"x":1,"y":1,"w":1}]}}})", "h"},
      {"[null,null,null,null,[],[],false,false,null,null,null,false,false,null,null,null,null]",
       "17"},
      {R"("text")", "struct EditSubmission"},
      {"3", "struct EditSubmission"},
      {"true", "struct EditSubmission"},
      {"null", "struct EditSubmission"},
      {R"({"cursor":[[1,2]]})", "struct CursorMark"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value.ok()) << c.json;
    auto read = read_edit_submission(*value);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(read.ok()) << c.json << ": " << read.error_text();
    } else {
      ASSERT_FALSE(read.ok()) << c.json;
      EXPECT_NE(read.error_text().find(c.error), std::string::npos)
          << c.json << ": " << read.error_text();
    }
  }
  auto empty = read_edit_submission(json::parse("{}").value()).value();
  EXPECT_FALSE(empty.crop || empty.scene || empty.ink || empty.framing || empty.guess);
  EXPECT_TRUE(empty.annotations.empty() && empty.mosaics.empty());
  auto ink = read_edit_submission(json::parse(R"([null,null,"data:x"])").value()).value();
  EXPECT_EQ(ink.ink, "data:x");
  auto whole = read_edit_submission(
                   json::parse(R"({"crop":[0,0,1,1],"framing":{"spec":{"a":1},"pointer":{"x":3,"y":4}}})")
                       .value())
                   .value();
  ASSERT_TRUE(whole.crop && whole.framing && whole.framing->pointer);
  EXPECT_EQ(whole.crop->width, 1.0);
  EXPECT_EQ((*whole.framing->pointer)[1], 4.0);
}

}  // namespace
}  // namespace orvane::capture_take
