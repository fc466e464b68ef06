// Client messages decoded per second for the mix a controlling client sends: mostly pointer
// moves, with presses, wheel turns, keys, pen cursors, pings, terminal input and drawing.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "server/net/client_message.hpp"

namespace {

using orvane::net::decode_client_message;
using orvane::net::write_client_message;

// 100 messages in the order a session might see them.
std::vector<std::string> realistic_mix() {
  std::vector<std::string> mix;
  auto add = [&](int n, const std::string& text) {
    for (int i = 0; i < n; ++i) mix.push_back(text);
  };
  for (int round = 0; round < 5; ++round) {
    std::string k = std::to_string(round);
    add(1,
        R"({"type":"pointer-down","x":0.41)" + k +
            R"(,"y":0.3712,"pressure":0.5,"pointerType":"mouse","buttons":1,"source":"display:1"})");
    add(14,
        R"({"type":"pointer-move","x":0.4213)" + k +
            R"(,"y":0.377,"pressure":0,"tiltX":0,"tiltY":0,"pointerType":"mouse","buttons":1,"dx":0.0011,"dy":-0.0004,"source":"display:1"})");
    add(1,
        R"({"type":"pointer-up","x":0.4517,"y":0.3901,"pointerType":"mouse","buttons":0,"source":"display:1"})");
  }
  add(4, R"({"type":"scroll","cx":0.5,"cy":0.5,"dx":0,"dy":-1.25,"source":"display:1"})");
  add(3, R"({"type":"key","key":"a","ctrl":false,"shift":true,"alt":false,"meta":false})");
  add(2, R"({"type":"text","text":"hello, world"})");
  add(3,
      R"({"type":"draw-cursor","source":"display:1","x":0.25,"y":0.75,"kind":"laser","down":true,"color":"#ff3b30","pressure":0.6})");
  add(2, R"({"type":"ping","id":"p-1042","ts":1718000000123})");
  add(2,
      R"({"type":"terminal-data","tabId":"tab-1","data":"bHMgLWxhIC9ob21lL3VzZXIvcHJvamVjdHMgfCBncmVwIC1pIG9ydmFuZQ0="})");
  add(1,
      R"({"type":"draw-ops","source":"display:1","ops":[{"id":"s12","stamp":{"c":41,"a":"p2"},"fields":{"type":"pen","geometry":{"points":[[0.1,0.2,0.5],[0.11,0.21,0.55],[0.12,0.23,0.6]]},"style":{"color":"#ff3b30","width":4},"z":12}}]})");
  add(1,
      R"({"type":"webrtc-ice","candidate":"candidate:842163049 1 udp 1677729535 198.51.100.7 46154 typ srflx raddr 0.0.0.0 rport 0 generation 0","sdpMLineIndex":0,"epoch":3})");
  add(2, R"({"type":"viewport","width":1280,"height":720})");
  if (mix.size() != 100) throw std::logic_error("the mix should hold 100 messages");
  return mix;
}

void BM_DecodeRealisticMix(benchmark::State& state) {
  const auto mix = realistic_mix();
  std::size_t bytes = 0;
  for (const auto& m : mix) bytes += m.size();
  for (auto _ : state) {
    for (const auto& text : mix) {
      auto decoded = decode_client_message(text);
      if (!decoded.ok()) state.SkipWithError(decoded.error_text().c_str());
      benchmark::DoNotOptimize(decoded);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DecodeRealisticMix);

void BM_DecodePointerMove(benchmark::State& state) {
  const std::string text =
      R"({"type":"pointer-move","x":0.42131,"y":0.377,"pointerType":"mouse","buttons":1,"source":"display:1"})";
  for (auto _ : state) {
    auto decoded = decode_client_message(text);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodePointerMove);

// The writer on the same mix, as a host that roams onto a peer sends it.
void BM_WriteRealisticMix(benchmark::State& state) {
  std::vector<orvane::net::ClientMessage> messages;
  for (const auto& text : realistic_mix()) messages.push_back(*decode_client_message(text));
  for (auto _ : state) {
    for (const auto& m : messages) benchmark::DoNotOptimize(write_client_message(m));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_WriteRealisticMix);

}  // namespace
