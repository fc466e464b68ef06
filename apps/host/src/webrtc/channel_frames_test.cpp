#include "webrtc/channel_frames.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "orvane/base/encoding.hpp"

namespace orvane::webrtc {
namespace {

std::string inflate_text(const std::string& packed) {
  std::string out(1 << 20, '\0');
  uLongf size = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
            Z_OK);
  out.resize(size);
  return out;
}

std::string joined(const std::vector<std::string>& frames) {
  Reassembler r;
  std::string text;
  for (const auto& f : frames) {
    auto fr = read_channel_frame(f);
    EXPECT_TRUE(fr.ok()) << f;
    auto got = r.take(std::move(*fr));
    if (got.outcome == Reassembler::Outcome::whole) text = got.text;
  }
  return text;
}

TEST(ChannelFrames, CuttingAndCompression) {
  // A multi-byte character straddling the cut moves whole into the next piece.
  std::string text(16383, 'a');
  text += "\xC3\xA9";  // é
  text += std::string(40000 - text.size(), 'b');
  auto pieces = cut_message_text(text);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 16383u);
  EXPECT_EQ(pieces[1].substr(0, 2), "\xC3\xA9");

  std::string even(40000, 'x');
  auto frames = frame_message("term", even, 7);
  ASSERT_EQ(frames.size(), 3u);
  auto first = read_channel_frame(frames[0]);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->n, 3u);
  EXPECT_EQ(first->data.size(), 16384u);
  EXPECT_EQ(joined(frames), even);
  EXPECT_EQ(frames[2].find("\"z\""), std::string::npos);
  EXPECT_TRUE(frames[0].starts_with("{\"id\":7,\"i\":0,\"n\":3,\"data\":\""));

  struct Case {
    std::string label;
    std::string json;
    bool compressed;
  };
  std::string repetitive = "[";
  while (repetitive.size() < 5000) repetitive += "{\"type\":\"noop\"},";
  repetitive += "0]";
  std::string noisy = "\"";
  for (std::uint32_t x = 12345; noisy.size() < 3000;) {
    x = x * 1103515245u + 12345u;
    noisy += static_cast<char>('#' + (x >> 16) % 57u * 1 + ((x >> 8) & 1) * 32);
  }
  noisy += "\"";
  for (const auto& c : std::initializer_list<Case>{{"control", std::string(1500, 'y'), false},
                                                   {"control", repetitive, true},
                                                   {"term", repetitive, false},
                                                   {"control", noisy, false}}) {
    auto fs = frame_message(c.label, c.json, 1);
    auto f = read_channel_frame(fs[0]);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->z, c.compressed) << c.label << " " << c.json.size();
    if (c.compressed) {  // compressed text
      EXPECT_EQ(fs.size(), 1u);
      auto packed = base::base64_decode(f->data);
      ASSERT_TRUE(packed);
      EXPECT_EQ(inflate_text(std::string(packed->begin(), packed->end())), c.json);
    }
  }
}

TEST(ChannelFrames, ReadingFrames) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const auto& c :
       std::initializer_list<Case>{{R"({"id":1,"i":0,"n":1,"data":"x"})", true},
                                   {R"({"id":1,"i":0,"n":1,"data":"x","z":true,"extra":0})", true},
                                   {R"([1,0,1,"x"])", true},
                                   {R"([1,0,1,"x",false])", true},
                                   {R"({"id":1,"i":0,"n":1})", false},
                                   {R"({"id":1,"id":1,"i":0,"n":1,"data":"x"})", false},
                                   {R"({"id":-1,"i":0,"n":1,"data":"x"})", false},
                                   {R"({"id":1,"i":0,"n":1,"data":"x"} x)", false}})
    EXPECT_EQ(read_channel_frame(c.text).ok(), c.ok) << c.text;
}

TEST(ChannelFrames, Reassembly) {
  using O = Reassembler::Outcome;
  Reassembler r;
  struct Step {
    ChannelFrame frame;
    O want;
    const char* text;
  };
  for (const auto& s : std::initializer_list<Step>{
           {{5, 2, 3, "c"}, O::pending, ""},
           {{5, 0, 3, "a"}, O::pending, ""},
           {{5, 0, 3, "X"}, O::pending, ""},  // a duplicate is ignored
           {{5, 9, 3, "X"}, O::pending, ""},  // out of range
           {{5, 0, 1, "solo"}, O::whole, "solo"},
           {{5, 1, 3, "b"}, O::whole, "abc"},
           {{6, 0, 4097, "x"}, O::refused, ""},  // more than 64 MiB of message
           {{6, 0, 4096, "x"}, O::pending, ""},
       }) {
    auto got = r.take(s.frame);
    EXPECT_EQ(got.outcome, s.want) << s.frame.id << "/" << s.frame.i;
    if (s.want == O::whole) {
      EXPECT_EQ(got.text, s.text);
    }
  }
  EXPECT_EQ(r.partial_count(), 1u);
  for (std::uint32_t id = 100; id < 163; ++id)
    EXPECT_EQ(r.take({id, 0, 2, "p"}).outcome, O::pending);
  EXPECT_EQ(r.partial_count(), kPartialMessagesMax);
  EXPECT_EQ(r.take({999, 0, 2, "p"}).outcome, O::refused);  // the 65th partial message
  EXPECT_EQ(r.take({100, 1, 2, "q"}).outcome, O::whole);    // known ones still complete
}

TEST(ChannelFrames, HeldBytesAreCappedPerMessageAndPerPeer) {
  using O = Reassembler::Outcome;
  // Two channels of one peer share a budget of 1000 bytes.
  auto budget = std::make_shared<InboundBudget>(1000);
  Reassembler control(budget), term(budget);
  EXPECT_EQ(control.take({1, 0, 3, std::string(600, 'a')}).outcome, O::pending);
  EXPECT_EQ(budget->held(), 600u);
  EXPECT_EQ(term.take({1, 0, 2, std::string(300, 'b')}).outcome, O::pending);
  // A frame that brings the peer over its budget: that channel lets go of all it held and
  // refuses from then on; the other keeps its partial message and completes it.
  EXPECT_EQ(term.take({2, 0, 2, std::string(101, 'c')}).outcome, O::overrun);
  EXPECT_EQ(term.held_bytes(), 0u);
  EXPECT_EQ(term.partial_count(), 0u);
  EXPECT_EQ(term.take({3, 0, 1, "small"}).outcome, O::overrun);
  EXPECT_EQ(budget->held(), 600u);
  EXPECT_EQ(control.take({1, 1, 3, "x"}).outcome, O::pending);
  auto whole = control.take({1, 2, 3, "y"});
  EXPECT_EQ(whole.outcome, O::whole);
  EXPECT_EQ(whole.text.size(), 602u);
  EXPECT_EQ(budget->held(), 0u);
  // A channel that goes away gives its bytes back.
  {
    Reassembler gone(budget);
    EXPECT_EQ(gone.take({9, 0, 2, std::string(900, 'd')}).outcome, O::pending);
    EXPECT_EQ(budget->held(), 900u);
  }
  EXPECT_EQ(budget->held(), 0u);
}

TEST(ChannelFrames, AMessageHoldsAtMost64MiBWhateverItsFramesPromise) {
  using O = Reassembler::Outcome;
  Reassembler r;
  // Two frames promised, but the first alone carries the whole 64 MiB.
  EXPECT_EQ(r.take({1, 0, 2, std::string(kInboundMessageBytesMax, 'x')}).outcome, O::pending);
  EXPECT_EQ(r.take({1, 1, 2, "y"}).outcome, O::overrun);
  EXPECT_EQ(r.held_bytes(), 0u);
  Reassembler single;
  EXPECT_EQ(single.take({2, 0, 1, std::string(kInboundMessageBytesMax + 1, 'z')}).outcome,
            O::overrun);
}

}  // namespace
}  // namespace orvane::webrtc
